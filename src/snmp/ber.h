#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/status.h"

// The BER form of SNMPv1 and SNMPv2c messages: pure functions over bytes.
// Decoding never reads past its input and fails on malformed input.
namespace snmp {

enum class Version : int64_t { kV1 = 0, kV2c = 1 };

// PDU tags of the exchanges the agent takes part in.
enum class PduType : uint8_t {
  kGetRequest = 0xA0,
  kGetNextRequest = 0xA1,
  kGetResponse = 0xA2,
};

// Tags of the variable values (SNMPv2-SMI and the SNMPv2 exceptions).
namespace tag {
inline constexpr uint8_t kInteger = 0x02;
inline constexpr uint8_t kOctetString = 0x04;
inline constexpr uint8_t kNull = 0x05;
inline constexpr uint8_t kObjectIdentifier = 0x06;
inline constexpr uint8_t kIpAddress = 0x40;
inline constexpr uint8_t kCounter32 = 0x41;
inline constexpr uint8_t kGauge32 = 0x42;  // also Unsigned32
inline constexpr uint8_t kTimeTicks = 0x43;
inline constexpr uint8_t kOpaque = 0x44;
inline constexpr uint8_t kCounter64 = 0x46;
inline constexpr uint8_t kNoSuchObject = 0x80;
inline constexpr uint8_t kNoSuchInstance = 0x81;
inline constexpr uint8_t kEndOfMibView = 0x82;
}  // namespace tag

// An OCTET STRING's bytes, kept apart from decoded text.
struct Octets {
  std::string bytes;
  bool operator==(const Octets&) const = default;
};

// The value kind of a variable: none (NULL, the exceptions, any type not
// decoded), signed (INTEGER), unsigned (Counter32, Gauge32, TimeTicks,
// Unsigned32, Counter64), bytes (OCTET STRING), or text (OBJECT IDENTIFIER and
// IpAddress in dotted form).
using Value = std::variant<std::monostate, int64_t, uint64_t, Octets, std::string>;

struct VarBind {
  std::string name;           // dotted, with a leading dot: ".1.3.6.1.2.1.1.1.0"
  uint8_t type = tag::kNull;  // the tag as received; tells the exceptions apart
  Value value;
};

struct Message {
  Version version = Version::kV2c;
  std::string community;
  PduType pdu_type = PduType::kGetResponse;
  int32_t request_id = 0;
  int64_t error_status = 0;
  int64_t error_index = 0;
  std::vector<VarBind> varbinds;
};

// The whole datagram of `message`. A varbind's value is written by its `type`:
// the value must hold the matching kind (an integer for INTEGER and the
// unsigned types, Octets for OCTET STRING, dotted text for OBJECT IDENTIFIER
// and IpAddress); NULL and the exceptions write no content. Fails on a
// malformed name or value.
Result<std::string> encodeMessage(const Message& message);

// A request for the one object `oid` (dotted text, leading dot optional) with
// a NULL value.
Result<std::string> encodeRequest(Version version, std::string_view community, PduType type,
                                  int32_t request_id, std::string_view oid);

// Reads one whole datagram of one of the PDU types above; trailing bytes after
// the message are an error. Values of a type it does not decode, or whose
// content does not fit their type, come out with no value.
Result<Message> decodeMessage(std::string_view datagram);

// Sub-identifiers of dotted OID text ("1.3.6" or ".1.3.6"); fails on empty
// parts, non-digits and values above 2^32 - 1.
Result<std::vector<uint32_t>> parseOid(std::string_view text);

// Orders two dotted OIDs (as decodeMessage writes them) by their
// sub-identifiers, a prefix first: negative, zero or positive.
int compareOids(std::string_view a, std::string_view b);

}  // namespace snmp

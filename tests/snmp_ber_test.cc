/*
 * Tests the BER codec of snmp/ber: encoding a request byte for byte, decoding each value type,
 * round-tripping a whole message, and refusing truncated or malformed datagrams with an error
 * starting "message SNMP illisible : ". The bytes and tlv helpers build datagrams by hand so that
 * a case controls every tag and length, and responseWith wraps a single value TLV in a fixed v2c
 * GetResponse so decoding cases differ only in that value.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "snmp/ber.h"

namespace {

using snmp::Octets;
using snmp::Value;
namespace tag = snmp::tag;

// Each int is narrowed to char, so values 0 to 255 become those bytes.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int byte : list) out.push_back(static_cast<char>(byte));
  return out;
}

// Uses the short length form below 0x80 bytes and otherwise the two-byte long form 0x82, which
// covers contents up to 65535 bytes; 300 bytes, for example, give 0x82 0x01 0x2C.
std::string tlv(int type, const std::string& content) {
  std::string out = bytes({type});
  if (content.size() < 0x80) {
    out.push_back(static_cast<char>(content.size()));
  } else {
    out += bytes(
        {0x82, static_cast<int>(content.size() >> 8), static_cast<int>(content.size() & 0xFF)});
  }
  return out + content;
}

// A v2c GetResponse, request id 7, for .1.3.6.1.2.1.1.1.0 holding `value_tlv`.
std::string responseWith(const std::string& value_tlv) {
  // 0x2b is the BER packing of the first two sub-identifiers 1 and 3 (40 × 1 + 3 = 43).
  const std::string name = tlv(0x06, bytes({0x2b, 6, 1, 2, 1, 1, 1, 0}));
  const std::string list = tlv(0x30, tlv(0x30, name + value_tlv));
  // Tag 0xA2 is GetResponse; request id 7, then error status 0 and error index 0.
  const std::string pdu =
      tlv(0xA2, tlv(0x02, bytes({7})) + tlv(0x02, bytes({0})) + tlv(0x02, bytes({0})) + list);
  // Version 1 on the wire is v2c (0 is v1).
  return tlv(0x30, tlv(0x02, bytes({1})) + tlv(0x04, "public") + pdu);
}

// A Get request carries NULL (05 00) as the value, and every length here fits the short form.
TEST(SnmpBer, EncodesAGetRequestAsNetSnmpDoes) {
  auto encoded = snmp::encodeRequest(snmp::Version::kV2c, "public", snmp::PduType::kGetRequest, 1,
                                     "1.3.6.1.2.1.1.1.0");
  ASSERT_TRUE(encoded) << encoded.error().message();
  EXPECT_EQ(*encoded, bytes({0x30, 0x26, 0x02, 0x01, 0x01, 0x04, 0x06, 'p',  'u',  'b',
                             'l',  'i',  'c',  0xa0, 0x19, 0x02, 0x01, 0x01, 0x02, 0x01,
                             0x00, 0x02, 0x01, 0x00, 0x30, 0x0e, 0x30, 0x0c, 0x06, 0x08,
                             0x2b, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00, 0x05, 0x00}));
}

TEST(SnmpBer, RejectsRequestsForUnencodableNames) {
  // Each name breaks a rule of OID encoding: no or one sub-identifier, a first arc above 2, a
  // second arc of 40 or more under arc 1, an empty or non-numeric component, or a sub-identifier
  // of 2^32, beyond 32 bits.
  for (const char* oid : {"", "1", "3.1", "1.40", "1.3..6", "1.3.x", "1.3.4294967296"}) {
    auto encoded =
        snmp::encodeRequest(snmp::Version::kV1, "public", snmp::PduType::kGetNextRequest, 1, oid);
    EXPECT_FALSE(encoded) << oid;
  }
}

TEST(SnmpBer, DecodesEachValueTypeToItsKind) {
  struct Case {
    std::string value_tlv;
    Value expected;
  };
  // A value that cannot be read decodes as the empty Value rather than failing the message:
  // integers of no or more than 8 bytes, Counter32 or Counter64 contents above their widths, a cut
  // or overflowing OID, an IpAddress not of 4 bytes, Opaque (0x44), the exception tags 0x80 to
  // 0x82 and nested sequences. .2.999.3 shows the first byte pair 0x88 0x37 = 8 × 128 + 55 = 1079
  // = 2 × 40 + 999.
  const Case cases[] = {
      {tlv(0x02, bytes({0x07})), int64_t{7}},
      {tlv(0x02, bytes({0xFF})), int64_t{-1}},
      {tlv(0x02, bytes({0x80, 0, 0, 0, 0, 0, 0, 0})), std::numeric_limits<int64_t>::min()},
      {tlv(0x02, ""), Value()},
      {tlv(0x02, bytes({1, 2, 3, 4, 5, 6, 7, 8, 9})), Value()},
      {tlv(0x41, bytes({0x00, 0xFF, 0xFF, 0xFF, 0xFF})), uint64_t{4294967295}},
      // Counters sent without their leading zero byte still read as counters.
      {tlv(0x41, bytes({0xFF, 0xFF, 0xFF, 0xFF})), uint64_t{4294967295}},
      {tlv(0x41, bytes({0x01, 0, 0, 0, 0})), Value()},
      {tlv(0x42, bytes({0x05})), uint64_t{5}},
      {tlv(0x43, bytes({0x01, 0x00})), uint64_t{256}},
      {tlv(0x46, bytes({0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})),
       std::numeric_limits<uint64_t>::max()},
      {tlv(0x46, bytes({0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})), Value()},
      {tlv(0x04, std::string("a\0b", 3)), Octets{std::string("a\0b", 3)}},
      {tlv(0x04, ""), Octets{""}},
      {tlv(0x04, std::string(300, 'x')), Octets{std::string(300, 'x')}},
      {tlv(0x06, bytes({0x2b, 6, 1, 0x8f, 0xff, 0xff, 0xff, 0x7f})),
       std::string(".1.3.6.1.4294967295")},
      {tlv(0x06, bytes({0x88, 0x37, 0x03})), std::string(".2.999.3")},
      {tlv(0x06, bytes({0x2b, 0x90, 0x80, 0x80, 0x80, 0x00})), Value()},  // 2^32: overflow
      {tlv(0x06, bytes({0x2b, 0x86})), Value()},  // cut inside a sub-identifier
      {tlv(0x06, ""), Value()},
      {tlv(0x40, bytes({192, 168, 1, 2})), std::string("192.168.1.2")},
      {tlv(0x40, bytes({192, 168, 1})), Value()},
      {tlv(0x05, ""), Value()},
      {tlv(0x44, bytes({0x9f, 0x78, 0x04, 0x42, 0xf6, 0, 0})), Value()},
      {tlv(0x80, ""), Value()},
      {tlv(0x81, ""), Value()},
      {tlv(0x82, ""), Value()},
      {tlv(0x30, tlv(0x30, tlv(0x30, ""))), Value()},
  };
  // The decoded type is the raw tag even when the value is empty, so callers can still tell
  // noSuchObject from NULL.
  for (const Case& c : cases) {
    auto message = snmp::decodeMessage(responseWith(c.value_tlv));
    ASSERT_TRUE(message) << message.error().message();
    ASSERT_EQ(message->varbinds.size(), 1u);
    const snmp::VarBind& varbind = message->varbinds[0];
    EXPECT_EQ(varbind.name, ".1.3.6.1.2.1.1.1.0");
    EXPECT_EQ(varbind.type, static_cast<uint8_t>(c.value_tlv[0]));
    EXPECT_EQ(varbind.value, c.expected) << "type " << int(varbind.type);
  }
}

// Version 0 reads as v1, the community keeps its space, and the request id at its 32-bit maximum,
// error status 2 and error index 1 all come through.
TEST(SnmpBer, DecodesTheHeaderOfAResponse) {
  const std::string list = tlv(0x30, "");
  const std::string pdu = tlv(0xA2, tlv(0x02, bytes({0x7F, 0xFF, 0xFF, 0xFF})) +
                                        tlv(0x02, bytes({2})) + tlv(0x02, bytes({1})) + list);
  auto message = snmp::decodeMessage(tlv(0x30, tlv(0x02, bytes({0})) + tlv(0x04, "x y") + pdu));
  ASSERT_TRUE(message) << message.error().message();
  EXPECT_EQ(message->version, snmp::Version::kV1);
  EXPECT_EQ(message->community, "x y");
  EXPECT_EQ(message->pdu_type, snmp::PduType::kGetResponse);
  EXPECT_EQ(message->request_id, 2147483647);
  EXPECT_EQ(message->error_status, 2);
  EXPECT_EQ(message->error_index, 1);
  EXPECT_TRUE(message->varbinds.empty());
}

// Covers the edges of encoding: a NUL in the community, a negative request id, integer extremes
// and -129 and 128 (each needing a second byte), a 200-byte string needing the long length form,
// types without a value, and a name with first arc 2 and a sub-identifier of 2^32 - 1.
TEST(SnmpBer, RoundTripsEveryEncodableValue) {
  snmp::Message message;
  message.version = snmp::Version::kV1;
  message.community = std::string("pu\0b", 4);
  message.request_id = -5;
  message.varbinds = {
      {".1.3.6.1.1", tag::kInteger, std::numeric_limits<int64_t>::min()},
      {".1.3.6.1.2", tag::kInteger, std::numeric_limits<int64_t>::max()},
      {".1.3.6.1.3", tag::kInteger, int64_t{-129}},
      {".1.3.6.1.4", tag::kInteger, int64_t{128}},
      {".1.3.6.1.5", tag::kCounter32, uint64_t{4294967295}},
      {".1.3.6.1.6", tag::kTimeTicks, uint64_t{0}},
      {".1.3.6.1.7", tag::kCounter64, std::numeric_limits<uint64_t>::max()},
      {".1.3.6.1.8", tag::kOctetString, Octets{std::string(200, '\xff')}},
      {".1.3.6.1.9", tag::kObjectIdentifier, std::string(".0.0")},
      {".1.3.6.1.10", tag::kIpAddress, std::string("255.0.10.1")},
      {".1.3.6.1.11", tag::kEndOfMibView, Value()},
      {".2.100.4294967295", tag::kNull, Value()},
  };
  auto encoded = snmp::encodeMessage(message);
  ASSERT_TRUE(encoded) << encoded.error().message();
  auto decoded = snmp::decodeMessage(*encoded);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->community, message.community);
  EXPECT_EQ(decoded->request_id, -5);
  ASSERT_EQ(decoded->varbinds.size(), message.varbinds.size());
  for (std::size_t i = 0; i < message.varbinds.size(); ++i) {
    EXPECT_EQ(decoded->varbinds[i].name, message.varbinds[i].name);
    EXPECT_EQ(decoded->varbinds[i].type, message.varbinds[i].type);
    EXPECT_EQ(decoded->varbinds[i].value, message.varbinds[i].value) << i;
  }
}

// Every prefix of a valid datagram, from empty to one byte short, must be refused.
TEST(SnmpBer, EveryTruncationOfAResponseFails) {
  const std::string whole = responseWith(tlv(0x04, std::string(200, 's')));
  ASSERT_TRUE(snmp::decodeMessage(whole));
  for (std::size_t size = 0; size < whole.size(); ++size) {
    // A copy of exactly `size` bytes, so that the sanitizers see any read past it.
    const std::string cut = whole.substr(0, size);
    EXPECT_FALSE(snmp::decodeMessage(cut)) << size;
  }
}

// "name not an OID" rewrites offset 28, which is the name's tag: outer header 0-1, version 2-4,
// community 5-12, PDU header 13-14, three integers 15-23, list and varbind headers 24-27.
TEST(SnmpBer, RejectsMalformedMessages) {
  const std::string good_pdu_body =
      tlv(0x02, bytes({7})) + tlv(0x02, bytes({0})) + tlv(0x02, bytes({0})) + tlv(0x30, "");
  auto message = [&](const std::string& version, const std::string& pdu) {
    return tlv(0x30, version + tlv(0x04, "public") + pdu);
  };
  const std::string v2c = tlv(0x02, bytes({1}));
  struct Case {
    const char* what;
    std::string datagram;
  };
  const Case cases[] = {
      {"empty", ""},
      {"wrong outer tag", tlv(0x31, v2c + tlv(0x04, "p") + tlv(0xA2, good_pdu_body))},
      {"length beyond the packet", bytes({0x30, 0x7F, 0x02, 0x01, 0x01})},
      {"long length beyond the packet", bytes({0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 0x02})},
      {"five length bytes", bytes({0x30, 0x85, 0, 0, 0, 0, 3, 2, 1, 1})},
      {"indefinite length", bytes({0x30, 0x80, 0x02, 0x01, 0x01, 0x00, 0x00})},
      {"multi-byte tag", bytes({0x3F, 0x01, 0x00})},
      {"trailing bytes", message(v2c, tlv(0xA2, good_pdu_body)) + bytes({0})},
      {"version 3", message(tlv(0x02, bytes({3})), tlv(0xA2, good_pdu_body))},
      {"empty version", message(tlv(0x02, ""), tlv(0xA2, good_pdu_body))},
      {"trap PDU", message(v2c, tlv(0xA4, good_pdu_body))},
      {"request id beyond 32 bits",
       message(v2c, tlv(0xA2, tlv(0x02, bytes({1, 0, 0, 0, 0})) + tlv(0x02, bytes({0})) +
                                  tlv(0x02, bytes({0})) + tlv(0x30, "")))},
      {"over-long error status",
       message(v2c, tlv(0xA2, tlv(0x02, bytes({7})) + tlv(0x02, std::string(9, '\1')) +
                                  tlv(0x02, bytes({0})) + tlv(0x30, "")))},
      {"variable list not a sequence",
       message(v2c, tlv(0xA2, tlv(0x02, bytes({7})) + tlv(0x02, bytes({0})) +
                                  tlv(0x02, bytes({0})) + tlv(0x04, "")))},
      {"name not an OID", responseWith(tlv(0x04, "")).replace(28, 1, bytes({0x04}))},
      {"name overflowing 32 bits",
       message(v2c,
               tlv(0xA2,
                   tlv(0x02, bytes({7})) + tlv(0x02, bytes({0})) + tlv(0x02, bytes({0})) +
                       tlv(0x30, tlv(0x30, tlv(0x06, bytes({0x2b, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F})) +
                                               tlv(0x05, "")))))},
      {"variable without value",
       message(v2c,
               tlv(0xA2, tlv(0x02, bytes({7})) + tlv(0x02, bytes({0})) + tlv(0x02, bytes({0})) +
                             tlv(0x30, tlv(0x30, tlv(0x06, bytes({0x2b, 6}))))))},
  };
  for (const Case& c : cases) {
    auto decoded = snmp::decodeMessage(c.datagram);
    ASSERT_FALSE(decoded) << c.what;
    // rfind at position 0 returning 0 checks that the message starts with the prefix.
    EXPECT_EQ(decoded.error().message().rfind("message SNMP illisible : ", 0), 0u)
        << decoded.error().message();
  }
}

// Twenty nested sequences as a value still decode to an empty Value, not to an error.
TEST(SnmpBer, DeepNestingIsSkippedAsAValueWithoutRecursion) {
  std::string nested = tlv(0x05, "");
  for (int depth = 0; depth < 20; ++depth) nested = tlv(0x30, nested);
  auto decoded = snmp::decodeMessage(responseWith(nested));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->varbinds[0].value, Value());
}

// Comparison is numeric per sub-identifier, not textual: 9 sorts before 10, a prefix sorts before
// its extensions, and a leading dot makes no difference.
TEST(SnmpBer, ComparesOidsBySubIdentifiers) {
  EXPECT_LT(snmp::compareOids(".1.3.6.1.9", ".1.3.6.1.10"), 0);
  EXPECT_GT(snmp::compareOids(".1.3.6.2", ".1.3.6.1.10"), 0);
  EXPECT_LT(snmp::compareOids(".1.3.6", ".1.3.6.0"), 0);
  EXPECT_EQ(snmp::compareOids(".1.3.6.1", "1.3.6.1"), 0);
}

}  // namespace

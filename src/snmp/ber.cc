/*
 * Encodes SNMP messages into BER bytes and decodes datagrams back into Message values. Encoding
 * builds TLVs from the inside out: each name and value into a pair, pairs into the varbind list,
 * the list after the PDU's three integers, then version and community, and finally the outer
 * sequence. Decoding mirrors this with readTlv, which consumes one tag-length-value from the front
 * of a string_view, so nested reads work on slices of the datagram. OIDs travel as dotted text
 * with a leading dot; parseOid and oidText convert between that text and base-128 content.
 */
#include "snmp/ber.h"

#include <charconv>
#include <cstdio>
#include <limits>

namespace snmp {
namespace {

constexpr uint8_t kSequence = 0x30;
// Upper bound for decoded sub-identifiers and for the 32-bit unsigned value types.
constexpr uint64_t kMaxSubIdentifier = std::numeric_limits<uint32_t>::max();

Status malformed(const std::string& what) {
  return Status::Error("message SNMP illisible : " + what);
}

// Lengths below 128 take one byte. Longer ones take 0x80 plus the count of length bytes, then the
// length big-endian. For example, 300 gives 0x82 0x01 0x2C.
void appendLength(std::string* out, std::size_t length) {
  if (length < 0x80) {
    out->push_back(static_cast<char>(length));
    return;
  }
  char bytes[sizeof(std::size_t)];
  int count = 0;
  for (std::size_t rest = length; rest != 0; rest >>= 8) {
    bytes[count++] = static_cast<char>(rest & 0xFF);
  }
  out->push_back(static_cast<char>(0x80 | count));
  while (count > 0) out->push_back(bytes[--count]);
}

void appendTlv(std::string* out, uint8_t type, std::string_view content) {
  out->push_back(static_cast<char>(type));
  appendLength(out, content.size());
  out->append(content);
}

// Produces minimal big-endian two's complement bytes. For example, 127 gives 7F, 128 gives 00 80,
// and -1 gives FF.
std::string signedContent(int64_t value) {
  std::string bytes;
  for (int shift = 56; shift > 0; shift -= 8) {
    // A leading byte may go when it only repeats the sign of the next one.
    const auto byte = static_cast<uint8_t>(value >> shift);
    const auto next = static_cast<uint8_t>(value >> (shift - 8));
    // bytes.empty() stops the stripping at the first byte kept, because later 00 or FF bytes are
    // significant.
    if (bytes.empty() && ((byte == 0x00 && next < 0x80) || (byte == 0xFF && next >= 0x80))) {
      continue;
    }
    bytes.push_back(static_cast<char>(byte));
  }
  bytes.push_back(static_cast<char>(value & 0xFF));
  return bytes;
}

// Produces minimal big-endian bytes, with a 00 in front when the top bit would otherwise read as
// negative. For example, 200 gives 00 C8 and 0 gives 00.
std::string unsignedContent(uint64_t value) {
  std::string bytes;
  for (int shift = 56; shift >= 0; shift -= 8) {
    const auto byte = static_cast<uint8_t>(value >> shift);
    if (bytes.empty() && byte == 0 && shift > 0) continue;
    if (bytes.empty() && byte >= 0x80) bytes.push_back('\0');
    bytes.push_back(static_cast<char>(byte));
  }
  return bytes;
}

// Writes seven bits per byte, most significant group first, with the high bit set on every byte
// but the last. For example, 300 gives 0x82 0x2C. Ten groups cover 64 bits.
void appendBase128(std::string* out, uint64_t value) {
  char groups[10];
  int count = 0;
  do {
    groups[count++] = static_cast<char>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (count > 1) out->push_back(static_cast<char>(groups[--count] | 0x80));
  out->push_back(groups[0]);
}

Result<std::string> oidContent(std::string_view text) {
  auto parsed = parseOid(text);
  if (!parsed) return parsed.error();
  const std::vector<uint32_t>& ids = *parsed;
  // The first two sub-identifiers share one encoded value, first*40 + second. That value is only
  // unambiguous when first is 0 to 2 and, for 0 or 1, second is below 40. For example, 1.3.6
  // encodes 43 then 6.
  if (ids.size() < 2 || ids[0] > 2 || (ids[0] < 2 && ids[1] >= 40)) {
    return Status::Error("identifiant d'objet non encodable : " + std::string(text));
  }
  std::string content;
  appendBase128(&content, uint64_t{ids[0]} * 40 + ids[1]);
  for (std::size_t i = 2; i < ids.size(); ++i) appendBase128(&content, ids[i]);
  return content;
}

Result<std::string> ipAddressContent(std::string_view text) {
  std::string content;
  std::size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    std::size_t end = part < 3 ? text.find('.', start) : text.size();
    if (end == std::string_view::npos) break;
    unsigned byte = 0;
    auto [stop, error] = std::from_chars(text.data() + start, text.data() + end, byte);
    if (error != std::errc() || stop != text.data() + end || end == start || byte > 255) break;
    content.push_back(static_cast<char>(byte));
    start = end + 1;
  }
  if (content.size() != 4) return Status::Error("adresse IP non encodable : " + std::string(text));
  return content;
}

Result<std::string> valueContent(const VarBind& varbind) {
  const Value& value = varbind.value;
  // Content is written only when the Value holds the kind matching varbind.type. A mismatch, such
  // as Octets under INTEGER, or an unlisted type like kOpaque falls through to the error.
  switch (varbind.type) {
    case tag::kInteger:
      if (const auto* number = std::get_if<int64_t>(&value)) return signedContent(*number);
      break;
    case tag::kCounter32:
    case tag::kGauge32:
    case tag::kTimeTicks:
    case tag::kCounter64:
      if (const auto* number = std::get_if<uint64_t>(&value)) return unsignedContent(*number);
      break;
    case tag::kOctetString:
      if (const auto* octets = std::get_if<Octets>(&value)) return octets->bytes;
      break;
    case tag::kObjectIdentifier:
      if (const auto* text = std::get_if<std::string>(&value)) return oidContent(*text);
      break;
    case tag::kIpAddress:
      if (const auto* text = std::get_if<std::string>(&value)) return ipAddressContent(*text);
      break;
    case tag::kNull:
    case tag::kNoSuchObject:
    case tag::kNoSuchInstance:
    case tag::kEndOfMibView:
      // These tags write empty content whatever the Value holds.
      return std::string();
  }
  return Status::Error("valeur non encodable pour " + varbind.name);
}

// Consumes one TLV from the front of `input`.
bool readTlv(std::string_view* input, uint8_t* type, std::string_view* content) {
  // Every TLV needs at least a tag byte and a length byte. On any failure `input` is left
  // untouched.
  if (input->size() < 2) return false;
  *type = static_cast<uint8_t>((*input)[0]);
  // Multi-byte tags belong to no SNMP type.
  if ((*type & 0x1F) == 0x1F) return false;
  const auto first = static_cast<uint8_t>((*input)[1]);
  std::size_t header = 2;
  std::size_t length = first;
  if (first & 0x80) {
    const std::size_t count = first & 0x7F;
    // No indefinite form, and no length beyond what a datagram can hold.
    if (count == 0 || count > 4 || input->size() < 2 + count) return false;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) {
      length = (length << 8) | static_cast<uint8_t>((*input)[2 + i]);
    }
    header += count;
  }
  // Comparing against the remaining size, instead of adding header and length, avoids any
  // overflow. The size is at least header because it was checked above.
  if (length > input->size() - header) return false;
  *content = input->substr(header, length);
  input->remove_prefix(header + length);
  return true;
}

bool readExpected(std::string_view* input, uint8_t expected, std::string_view* content) {
  uint8_t type = 0;
  return readTlv(input, &type, content) && type == expected;
}

// Two's complement, at most `max_bytes` bytes.
bool signedFromContent(std::string_view content, std::size_t max_bytes, int64_t* value) {
  if (content.empty() || content.size() > max_bytes) return false;
  // Seeding all ones for a negative first byte fills the unused high bytes with the sign. For
  // example, FF 7F gives -129.
  uint64_t bits = static_cast<int8_t>(content[0]) < 0 ? ~uint64_t{0} : 0;
  for (char byte : content) bits = (bits << 8) | static_cast<uint8_t>(byte);
  *value = static_cast<int64_t>(bits);
  return true;
}

bool readInteger(std::string_view* input, int64_t* value) {
  std::string_view content;
  return readExpected(input, tag::kInteger, &content) && signedFromContent(content, 8, value);
}

// Agents that forget the leading zero of a large 32-bit counter send it as a
// negative number; its low 32 bits are still the counter.
Value unsigned32Value(std::string_view content) {
  int64_t number = 0;
  if (!signedFromContent(content, 5, &number)) return {};
  if (number < std::numeric_limits<int32_t>::min() || number > int64_t{kMaxSubIdentifier}) {
    return {};
  }
  return uint64_t{static_cast<uint32_t>(number)};
}

Value counter64Value(std::string_view content) {
  // A 9-byte content with a leading zero is the positive form of a value whose top bit is set.
  // Dropping the zero lets the eight remaining bytes pass signedFromContent, and the cast restores
  // the unsigned bits.
  if (content.size() == 9 && content[0] == '\0') content.remove_prefix(1);
  int64_t number = 0;
  if (!signedFromContent(content, 8, &number)) return {};
  return static_cast<uint64_t>(number);
}

void appendDecimal(std::string* out, uint64_t number) {
  // 24 characters hold the 20 digits of any uint64_t.
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
  out->append(digits, end);
}

// Dotted text with a leading dot, or false when the content is not an OID.
bool oidText(std::string_view content, std::string* text) {
  if (content.empty()) return false;
  text->clear();
  uint64_t sub = 0;
  bool first = true;
  bool pending = false;
  for (char raw : content) {
    const auto byte = static_cast<uint8_t>(raw);
    sub = (sub << 7) | (byte & 0x7F);
    // The check runs after every group, before the head is subtracted, so a long run of
    // continuation bytes cannot overflow sub.
    if (sub > kMaxSubIdentifier) return false;
    pending = true;
    if (byte & 0x80) continue;
    if (first) {
      const uint64_t head = sub < 40 ? 0 : sub < 80 ? 1 : 2;
      text->push_back('.');
      appendDecimal(text, head);
      sub -= head * 40;
      first = false;
    }
    text->push_back('.');
    appendDecimal(text, sub);
    sub = 0;
    pending = false;
  }
  // pending stays true when the last byte still had its high bit set, which means the final
  // sub-identifier was cut off.
  return !pending;
}

Value decodeValue(uint8_t type, std::string_view content) {
  // Content that does not fit its type, and any unlisted tag such as kOpaque or the exceptions,
  // comes out as monostate. The tag itself stays in VarBind.type.
  switch (type) {
    case tag::kInteger: {
      int64_t number = 0;
      if (signedFromContent(content, 8, &number)) return number;
      return {};
    }
    case tag::kCounter32:
    case tag::kGauge32:
    case tag::kTimeTicks:
      return unsigned32Value(content);
    case tag::kCounter64:
      return counter64Value(content);
    case tag::kOctetString:
      return Octets{std::string(content)};
    case tag::kObjectIdentifier: {
      std::string text;
      if (oidText(content, &text)) return text;
      return {};
    }
    case tag::kIpAddress: {
      if (content.size() != 4) return {};
      std::string text;
      for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0) text.push_back('.');
        appendDecimal(&text, static_cast<uint8_t>(content[i]));
      }
      return text;
    }
    default:
      return {};
  }
}

bool isPduType(uint8_t type) {
  return type == static_cast<uint8_t>(PduType::kGetRequest) ||
         type == static_cast<uint8_t>(PduType::kGetNextRequest) ||
         type == static_cast<uint8_t>(PduType::kGetResponse);
}

// Each pair must hold an OID name and exactly one value; bytes left in a pair make the message
// malformed.
Status decodeVarBinds(std::string_view list, std::vector<VarBind>* varbinds) {
  while (!list.empty()) {
    std::string_view pair;
    if (!readExpected(&list, kSequence, &pair)) return malformed("variable mal formée");
    std::string_view name;
    if (!readExpected(&pair, tag::kObjectIdentifier, &name)) {
      return malformed("nom de variable absent");
    }
    VarBind varbind;
    if (!oidText(name, &varbind.name)) return malformed("nom de variable invalide");
    std::string_view content;
    if (!readTlv(&pair, &varbind.type, &content) || !pair.empty()) {
      return malformed("valeur de variable mal formée");
    }
    varbind.value = decodeValue(varbind.type, content);
    varbinds->push_back(std::move(varbind));
  }
  return Status();
}

}  // namespace

// Every dot starts a new part, so "1..3", a trailing dot and empty text fail. from_chars into
// uint32_t rejects signs and values beyond its range.
Result<std::vector<uint32_t>> parseOid(std::string_view text) {
  std::string_view rest = text;
  if (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
  std::vector<uint32_t> ids;
  while (true) {
    const std::size_t dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    uint32_t id = 0;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), id);
    if (part.empty() || error != std::errc() || end != part.data() + part.size()) {
      return Status::Error("identifiant d'objet invalide : " + std::string(text));
    }
    ids.push_back(id);
    if (dot == std::string_view::npos) return ids;
    rest.remove_prefix(dot + 1);
  }
}

// Compares one numeric sub-identifier at a time. For example, ".1.3.6" against ".1.3.10" gives -1
// because 6 < 10. ".1.3" against ".1.3.6" also gives -1 because the first ends sooner.
int compareOids(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  auto next = [](std::string_view text, std::size_t* pos) {
    if (*pos < text.size() && text[*pos] == '.') ++*pos;
    uint64_t id = 0;
    while (*pos < text.size() && text[*pos] != '.') id = id * 10 + (text[(*pos)++] - '0');
    return id;
  };
  while (i < a.size() && j < b.size()) {
    const uint64_t left = next(a, &i);
    const uint64_t right = next(b, &j);
    if (left != right) return left < right ? -1 : 1;
  }
  const bool a_done = i >= a.size();
  const bool b_done = j >= b.size();
  return a_done == b_done ? 0 : a_done ? -1 : 1;
}

// The first varbind whose name or value cannot be encoded fails the whole message before any PDU
// bytes are built.
Result<std::string> encodeMessage(const Message& message) {
  std::string list;
  for (const VarBind& varbind : message.varbinds) {
    auto name = oidContent(varbind.name);
    if (!name) return name.error();
    auto value = valueContent(varbind);
    if (!value) return value.error();
    std::string pair;
    appendTlv(&pair, tag::kObjectIdentifier, *name);
    appendTlv(&pair, varbind.type, *value);
    appendTlv(&list, kSequence, pair);
  }
  std::string pdu;
  appendTlv(&pdu, tag::kInteger, signedContent(message.request_id));
  appendTlv(&pdu, tag::kInteger, signedContent(message.error_status));
  appendTlv(&pdu, tag::kInteger, signedContent(message.error_index));
  appendTlv(&pdu, kSequence, list);
  std::string body;
  // The Version enum's value, 0 or 1, is written as the INTEGER version.
  appendTlv(&body, tag::kInteger, signedContent(static_cast<int64_t>(message.version)));
  appendTlv(&body, tag::kOctetString, message.community);
  appendTlv(&body, static_cast<uint8_t>(message.pdu_type), pdu);
  std::string datagram;
  appendTlv(&datagram, kSequence, body);
  return datagram;
}

Result<std::string> encodeRequest(Version version, std::string_view community, PduType type,
                                  int32_t request_id, std::string_view oid) {
  Message message;
  message.version = version;
  message.community = std::string(community);
  message.pdu_type = type;
  message.request_id = request_id;
  // The one varbind carries an empty NULL value, as requests do.
  message.varbinds.push_back(VarBind{std::string(oid), tag::kNull, {}});
  return encodeMessage(message);
}

Result<Message> decodeMessage(std::string_view datagram) {
  std::string_view body;
  if (!readExpected(&datagram, kSequence, &body)) return malformed("en-tête invalide");
  if (!datagram.empty()) return malformed("octets en trop après le message");

  Message message;
  int64_t version = 0;
  if (!readInteger(&body, &version)) return malformed("version absente");
  // Only 0 and 1 map onto Version values.
  if (version != 0 && version != 1) {
    return malformed("version " + std::to_string(version) + " non prise en charge");
  }
  message.version = static_cast<Version>(version);
  std::string_view community;
  if (!readExpected(&body, tag::kOctetString, &community)) return malformed("communauté absente");
  message.community = std::string(community);

  uint8_t pdu_type = 0;
  std::string_view pdu;
  // The PDU must be the last element of the body.
  if (!readTlv(&body, &pdu_type, &pdu) || !body.empty()) return malformed("PDU mal formée");
  if (!isPduType(pdu_type)) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", pdu_type);
    return malformed(std::string("type de PDU ") + hex + " inattendu");
  }
  message.pdu_type = static_cast<PduType>(pdu_type);
  int64_t request_id = 0;
  // The id is read as int64_t first, so values outside int32_t fail instead of being truncated.
  if (!readInteger(&pdu, &request_id) || request_id < std::numeric_limits<int32_t>::min() ||
      request_id > std::numeric_limits<int32_t>::max()) {
    return malformed("identifiant de requête invalide");
  }
  message.request_id = static_cast<int32_t>(request_id);
  if (!readInteger(&pdu, &message.error_status) || !readInteger(&pdu, &message.error_index)) {
    return malformed("statut d'erreur invalide");
  }
  std::string_view list;
  // The varbind list must be the PDU's last element.
  if (!readExpected(&pdu, kSequence, &list) || !pdu.empty()) {
    return malformed("liste de variables mal formée");
  }
  Status status = decodeVarBinds(list, &message.varbinds);
  if (!status.ok()) return status;
  return message;
}

}  // namespace snmp

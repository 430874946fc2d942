/*
 * Reads JSON into a Value tree, writes JSON text, and offers helpers that decode record fields
 * from that tree. Reading runs in three steps. prepare copies the document into a form nlohmann
 * accepts and collects every number literal. nlohmann's SAX parser then drives a TreeBuilder,
 * which builds the Values and takes each number's text from that list in order. Finally parse maps
 * any stopping point back to a byte of the original document. Writer appends tokens to one string
 * and tracks, for each open container, whether a separator is due.
 */
#include "json.h"

#include <charconv>
#include <cstddef>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/text.h"

namespace json {

Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::kBool;
  v.bool_ = b;
  return v;
}

Value Value::Number(std::string literal) {
  Value v;
  v.kind_ = Kind::kNumber;
  v.text_ = std::move(literal);
  return v;
}

Value Value::Integer(int64_t n) { return Number(std::to_string(n)); }

Value Value::String(std::string s) {
  Value v;
  v.kind_ = Kind::kString;
  v.text_ = std::move(s);
  return v;
}

Value Value::Array(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::kArray;
  v.items_ = std::move(items);
  return v;
}

Value Value::Object(std::vector<Member> members) {
  Value v;
  v.kind_ = Kind::kObject;
  v.members_ = std::move(members);
  return v;
}

namespace {

// Deeper documents are refused so that neither building nor destroying a tree
// can exhaust the stack.
constexpr std::size_t kMaxDepth = 512;
// Marks that no bracket went past kMaxDepth.
constexpr std::size_t kNoOffset = std::numeric_limits<std::size_t>::max();
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";
// The replacement is three bytes standing for one input byte, so each one pushes later text two
// bytes further.
constexpr std::size_t kReplacementGrowth = kReplacementUtf8.size() - 1;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isNumberChar(char c) {
  return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool isNumberLiteral(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t start = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  // A leading zero stands alone: "01" stops after the 0 and then fails the final length check.
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

// Used only on literals the parser accepted, so the absence of '.', 'e' and 'E' is enough to mean
// a plain integer.
bool isIntegerLiteral(std::string_view s) {
  return s.find_first_of(".eE") == std::string_view::npos;
}

// nlohmann refuses a valid number whose value does not fit a double.
bool overflowsDouble(std::string_view literal) {
  double value = 0;
  auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  // Only the out-of-range error counts; for example "1e400" is too large for a double.
  return ec == std::errc::result_out_of_range;
}

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the escape \uXXXX starting at s[pos], or -1.
int32_t unicodeEscapeAt(std::string_view s, std::size_t pos) {
  // All six bytes must be in range; a truncated escape at the end of the text gives -1, which
  // neither surrogate test accepts.
  if (pos + 6 > s.size() || s[pos] != '\\' || s[pos + 1] != 'u') return -1;
  int32_t code = 0;
  for (std::size_t k = pos + 2; k < pos + 6; ++k) {
    int digit = hexValue(s[k]);
    if (digit < 0) return -1;
    code = code * 16 + digit;
  }
  return code;
}

bool isHighSurrogate(int32_t code) { return code >= 0xD800 && code <= 0xDBFF; }
bool isLowSurrogate(int32_t code) { return code >= 0xDC00 && code <= 0xDFFF; }

// The document as nlohmann gets it: where we are lenient and it is not
// (invalid UTF-8 and lone surrogates in strings, numbers beyond a double),
// the spot is rewritten into something it accepts. Numbers are taken from the
// original text in document order, so their literals survive the rewriting.
struct Prepared {
  std::string text;
  // Offsets in `text` of each U+FFFD that replaced one invalid byte.
  std::vector<std::size_t> replacements;
  std::vector<std::string_view> numbers;
  // Offset in the document of the first bracket beyond kMaxDepth.
  std::size_t too_deep_at = kNoOffset;

  // Example: one invalid byte at document offset 5 becomes text bytes 5 to 7. Text offset 10 lies
  // past that replacement, so shift is 2 and the document offset is 8. Replacements are stored in
  // increasing order, so the loop stops at the first one that is not wholly before offset.
  std::size_t originalOffset(std::size_t offset) const {
    std::size_t shift = 0;
    for (std::size_t start : replacements) {
      if (start + kReplacementUtf8.size() > offset) break;
      shift += kReplacementGrowth;
    }
    return offset - shift;
  }
};

Prepared prepare(std::string_view doc) {
  Prepared p;
  p.text.reserve(doc.size());
  bool in_string = false;
  std::size_t depth = 0;
  std::size_t i = 0;
  while (i < doc.size()) {
    char c = doc[i];
    if (!in_string) {
      // Outside strings a number starts with '-' or a digit, and the whole run of number
      // characters is taken. nlohmann's number events, also in document order, take their literals
      // from this list.
      if (c == '-' || isDigit(c)) {
        std::size_t end = i;
        while (end < doc.size() && isNumberChar(doc[end])) ++end;
        std::string_view literal = doc.substr(i, end - i);
        p.numbers.push_back(literal);
        if (isNumberLiteral(literal) && overflowsDouble(literal)) {
          // Same length, so that error offsets stay true.
          p.text += "0.";
          // Example: "1e999" (five bytes) becomes "0.000", which nlohmann accepts as a number,
          // while numbers keeps the original literal.
          p.text.append(literal.size() - 2, '0');
        } else {
          p.text += literal;
        }
        i = end;
        continue;
      }
      if (c == '[' || c == '{') {
        // Depth is counted here, before nlohmann sees the text, so too_deep_at is the document
        // offset of the bracket that opens level 513. That is the same container TreeBuilder::open
        // refuses.
        if (++depth > kMaxDepth && p.too_deep_at == kNoOffset) p.too_deep_at = i;
      } else if ((c == ']' || c == '}') && depth > 0) {
        --depth;
      } else if (c == '"') {
        in_string = true;
      }
      p.text += c;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      p.text += c;
      ++i;
    } else if (c == '\\') {
      int32_t code = unicodeEscapeAt(doc, i);
      if (isHighSurrogate(code) && isLowSurrogate(unicodeEscapeAt(doc, i + 6))) {
        p.text += doc.substr(i, 12);
        i += 12;
      } else if (isHighSurrogate(code) || isLowSurrogate(code)) {
        p.text += "\\ufffd";
        i += 6;
      } else {
        // Copying backslash and next character together keeps an escaped quote from ending the
        // string; nlohmann judges whether the escape is valid.
        p.text += doc.substr(i, 2);
        i += 2;
      }
    } else if (static_cast<unsigned char>(c) < 0x80) {
      p.text += c;
      ++i;
    } else {
      text::Rune rune = text::decodeRune(doc, i);
      if (rune.valid) {
        p.text += doc.substr(i, rune.size);
      } else {
        // The offset is recorded before appending, so replacements holds where each three-byte
        // replacement starts in text.
        p.replacements.push_back(p.text.size());
        p.text += kReplacementUtf8;
      }
      i += rune.size;
    }
  }
  return p;
}

// Builds the tree from nlohmann's events.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Only a reference to the numbers list is kept, so the list must outlive the builder.
  explicit TreeBuilder(const std::vector<std::string_view>& numbers) : numbers_(numbers) {}

  bool null() override { return add(Value()); }
  bool boolean(bool b) override { return add(Value::Bool(b)); }
  bool number_integer(number_integer_t) override { return addNumber(); }
  bool number_unsigned(number_unsigned_t) override { return addNumber(); }
  bool number_float(number_float_t, const string_t&) override { return addNumber(); }
  bool string(string_t& s) override { return add(Value::String(std::move(s))); }
  // JSON text has no binary values; returning false stops the parse.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(true); }
  bool key(string_t& name) override {
    // The name waits in the innermost object until its value arrives through add.
    open_.back().key = std::move(name);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception&) override {
    // Only the position is kept; parse builds its own message from the original document.
    error_position_ = position;
    return false;
  }

  Value takeRoot() { return std::move(root_); }
  bool tooDeep() const { return too_deep_; }
  bool rootDone() const { return root_done_; }
  // Counted from 1, as nlohmann counts; one past the end at the end of input.
  std::size_t errorPosition() const { return error_position_; }

 private:
  struct Container {
    bool object = false;
    std::vector<Value> items;
    std::vector<Value::Member> members;
    std::string key;
  };

  bool addNumber() {
    std::string literal(numbers_[next_number_++]);
    // Only the exact text "-0" changes; "-0.0" and "-0e0" keep their literals.
    if (literal == "-0") literal = "0";
    return add(Value::Number(std::move(literal)));
  }

  bool add(Value v) {
    // With no container open, this value is the whole document. root_done_ lets parse tell
    // trailing data apart from other errors.
    if (open_.empty()) {
      root_ = std::move(v);
      root_done_ = true;
      return true;
    }
    Container& top = open_.back();
    if (top.object) {
      top.members.emplace_back(std::move(top.key), std::move(v));
    } else {
      top.items.push_back(std::move(v));
    }
    return true;
  }

  bool open(bool object) {
    // Refusing here makes sax_parse return false, and parse then reports the offset found by
    // prepare instead of nlohmann's position.
    if (open_.size() == kMaxDepth) {
      too_deep_ = true;
      return false;
    }
    open_.emplace_back().object = object;
    return true;
  }

  bool close() {
    // The container is moved out before the pop so that its finished Value can be added to the
    // parent or become the root.
    Container done = std::move(open_.back());
    open_.pop_back();
    return add(done.object ? Value::Object(std::move(done.members))
                           : Value::Array(std::move(done.items)));
  }

  const std::vector<std::string_view>& numbers_;
  std::size_t next_number_ = 0;
  std::vector<Container> open_;
  Value root_;
  bool root_done_ = false;
  bool too_deep_ = false;
  std::size_t error_position_ = 0;
};

// Example: syntaxError(7, "x") gives "JSON invalide à l'octet 7 : x".
Status syntaxError(std::size_t byte, std::string_view reason) {
  return Status::Error("JSON invalide à l'octet " + std::to_string(byte) + " : " +
                       std::string(reason));
}

}  // namespace

Result<Value> parse(std::string_view document) {
  // Checked on the raw document before prepare, so this error always names byte 1.
  if (document.starts_with("\xEF\xBB\xBF")) {
    return syntaxError(1, "marque d'ordre des octets (BOM) interdite");
  }
  Prepared prepared = prepare(document);
  TreeBuilder builder(prepared.numbers);
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(prepared.text, &builder);
  } catch (const nlohmann::json::exception&) {
    return Status::Error("JSON invalide : analyse interrompue");
  }
  if (parsed) return builder.takeRoot();
  if (builder.tooDeep()) {
    return syntaxError(prepared.too_deep_at + 1,
                       "imbrication de plus de " + std::to_string(kMaxDepth) + " niveaux");
  }
  // errorPosition counts from 1 in text coordinates; originalOffset converts it to the document
  // byte, which is again counted from 1.
  std::size_t index = builder.errorPosition() - 1;
  std::size_t byte = prepared.originalOffset(index) + 1;
  // Reading stopped at the end of input: a document of only white space is called empty, and
  // anything else ended too soon.
  if (index >= prepared.text.size()) {
    bool blank = document.find_first_not_of(" \t\n\r") == std::string_view::npos;
    return syntaxError(byte, blank ? "document vide" : "fin inattendue du document");
  }
  // A complete root followed by an error means something other than white space came after it, as
  // in "{} x".
  if (builder.rootDone()) return syntaxError(byte, "données après la fin du document");
  // nlohmann's own token text is the rewritten one and may span several
  // tokens; the character where reading stopped is what the user can find.
  text::Rune rune = text::decodeRune(document, byte - 1);
  return syntaxError(byte,
                     "caractère inattendu " + text::quote(document.substr(byte - 1, rune.size)));
}

void appendString(std::string* out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Bytes from 0x80 up are read as whole UTF-8 sequences, so multi-byte characters are copied
    // unchanged and U+2028 and U+2029 can be recognised.
    if (c >= 0x80) {
      text::Rune rune = text::decodeRune(s, i);
      if (!rune.valid) {
        *out += "\\ufffd";
      } else if (rune.rune == 0x2028) {
        *out += "\\u2028";
      } else if (rune.rune == 0x2029) {
        *out += "\\u2029";
      } else {
        out->append(s.substr(i, rune.size));
      }
      i += rune.size;
      continue;
    }
    switch (c) {
      case '"':
        *out += "\\\"";
        break;
      case '\\':
        *out += "\\\\";
        break;
      case '\b':
        *out += "\\b";
        break;
      case '\f':
        *out += "\\f";
        break;
      case '\n':
        *out += "\\n";
        break;
      case '\r':
        *out += "\\r";
        break;
      case '\t':
        *out += "\\t";
        break;
      case '<':
        *out += "\\u003c";
        break;
      case '>':
        *out += "\\u003e";
        break;
      case '&':
        *out += "\\u0026";
        break;
      default:
        if (c < 0x20) {
          *out += "\\u00";
          out->push_back(kHex[c >> 4]);
          out->push_back(kHex[c & 0xF]);
        } else {
          out->push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out->push_back('"');
}

void Writer::newline() {
  // Compact style writes no line breaks; otherwise the indentation is two spaces for each
  // container still open.
  if (style_ != Style::kIndented) return;
  out_.push_back('\n');
  out_.append(2 * open_.size(), ' ');
}

void Writer::beforeValue() {
  // A value right after its key needs neither a comma nor a line break.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (open_.empty()) return;
  // open_.back() becomes true once the container holds an element, so a comma goes before every
  // element but the first. In indented style, beginObject, key("a"), integer(1), endObject gives
  // {, a line break with two spaces, "a": 1, a line break, and }.
  if (open_.back()) out_.push_back(',');
  open_.back() = true;
  newline();
}

Writer& Writer::beginObject() {
  beforeValue();
  out_.push_back('{');
  open_.push_back(false);
  return *this;
}

Writer& Writer::endObject() {
  // The line break comes after the pop, so the closer sits at the parent's indentation; an empty
  // container gets no break and reads {}.
  bool had_members = open_.back();
  open_.pop_back();
  if (had_members) newline();
  out_.push_back('}');
  return *this;
}

Writer& Writer::beginArray() {
  beforeValue();
  out_.push_back('[');
  open_.push_back(false);
  return *this;
}

Writer& Writer::endArray() {
  bool had_items = open_.back();
  open_.pop_back();
  if (had_items) newline();
  out_.push_back(']');
  return *this;
}

Writer& Writer::key(std::string_view name) {
  beforeValue();
  appendString(&out_, name);
  out_.push_back(':');
  if (style_ == Style::kIndented) out_.push_back(' ');
  after_key_ = true;
  return *this;
}

Writer& Writer::string(std::string_view s) {
  beforeValue();
  appendString(&out_, s);
  return *this;
}

Writer& Writer::integer(int64_t n) {
  beforeValue();
  out_ += std::to_string(n);
  return *this;
}

Writer& Writer::boolean(bool b) {
  beforeValue();
  out_ += b ? "true" : "false";
  return *this;
}

Writer& Writer::null() {
  beforeValue();
  out_ += "null";
  return *this;
}

Writer& Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      return null();
    case Value::Kind::kBool:
      return boolean(v.boolean());
    case Value::Kind::kNumber:
      beforeValue();
      // Literals are written as stored, so a number read by parse is written back with its
      // original digits.
      out_ += v.text();
      return *this;
    case Value::Kind::kString:
      return string(v.text());
    case Value::Kind::kArray:
      beginArray();
      for (const Value& item : v.items()) value(item);
      return endArray();
    case Value::Kind::kObject: {
      // std::string_view compares as unsigned bytes; a later duplicate replaces
      // the earlier one.
      std::map<std::string_view, const Value*> sorted;
      // The map holds views of the member names, which live in v for the whole call.
      for (const auto& [name, member] : v.members()) sorted.insert_or_assign(name, &member);
      beginObject();
      for (const auto& [name, member] : sorted) {
        key(name);
        value(*member);
      }
      return endObject();
    }
  }
  return *this;
}

// Matching goes through text::equalFold, so "Token" and "TOKEN" both name the member token.
bool keyIs(std::string_view key, std::string_view member) { return text::equalFold(key, member); }

Status readString(const Value& v, std::string* out) {
  if (v.isNull()) return Status();
  if (v.kind() != Value::Kind::kString) return Status::Error("texte attendu");
  *out = v.text();
  return Status();
}

Status readBool(const Value& v, bool* out) {
  if (v.isNull()) return Status();
  if (v.kind() != Value::Kind::kBool) return Status::Error("booléen attendu");
  *out = v.boolean();
  return Status();
}

namespace {

std::optional<int64_t> integerIn(const Value& v, int64_t min, int64_t max) {
  // Fractions and exponents are refused before conversion, so "1.0" or "1e2" fail even though
  // their values are whole.
  if (v.kind() != Value::Kind::kNumber || !isIntegerLiteral(v.text())) return std::nullopt;
  const std::string& literal = v.text();
  int64_t n = 0;
  auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), n);
  // from_chars reports literals beyond int64 as an error, so 9223372036854775808 is refused
  // instead of wrapped. The range check comes next: with min 1 and max 65535, readInteger refuses
  // 70000 with "entier attendu entre 1 et 65535".
  if (ec != std::errc() || end != literal.data() + literal.size() || n < min || n > max) {
    return std::nullopt;
  }
  return n;
}

}  // namespace

Status readInteger(const Value& v, int64_t min, int64_t max, int64_t* out) {
  if (v.isNull()) return Status();
  std::optional<int64_t> n = integerIn(v, min, max);
  if (!n) {
    return Status::Error("entier attendu entre " + std::to_string(min) + " et " +
                         std::to_string(max));
  }
  *out = *n;
  return Status();
}

Status readInt64(const Value& v, int64_t* out) {
  if (v.isNull()) return Status();
  std::optional<int64_t> n =
      integerIn(v, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
  if (!n) return Status::Error("entier signé de 64 bits attendu");
  *out = *n;
  return Status();
}

Status readStringList(const Value& v, std::optional<std::vector<std::string>>* out) {
  if (v.isNull()) {
    out->reset();
    return Status();
  }
  auto wrongType = [] { return Status::Error("liste de textes attendue"); };
  if (v.kind() != Value::Kind::kArray) return wrongType();
  // Items go into a local list first, so a wrong item anywhere leaves *out as it was.
  std::vector<std::string> list;
  list.reserve(v.items().size());
  for (const Value& item : v.items()) {
    if (item.kind() != Value::Kind::kString) return wrongType();
    list.push_back(item.text());
  }
  *out = std::move(list);
  return Status();
}

Status memberError(std::string_view key, const Status& error) {
  return Status::Wrap("clé " + text::quote(key) + " : ", error);
}

}  // namespace json

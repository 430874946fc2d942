#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"

// The system's JSON forms. The writer is exact (escapes, member order,
// compact or indented form); the reader keeps a document as a tree of values
// with object members in document order, so that the lenient record decoders
// can apply duplicate and case-variant keys in the order they were written.
namespace json {

// A parsed document. Numbers keep their literal text so that integers of any
// size survive a read and a write unchanged.
class Value {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  using Member = std::pair<std::string, Value>;

  Value() = default;  // null
  static Value Bool(bool b);
  static Value Number(std::string literal);  // a valid JSON number literal
  static Value Integer(int64_t n);
  static Value String(std::string s);
  static Value Array(std::vector<Value> items);
  static Value Object(std::vector<Member> members);

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::kNull; }
  bool boolean() const { return bool_; }
  // The number literal or the decoded text (valid UTF-8).
  const std::string& text() const { return text_; }
  const std::vector<Value>& items() const { return items_; }
  // In document order, duplicates included.
  const std::vector<Member>& members() const { return members_; }

 private:
  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  std::string text_;
  std::vector<Value> items_;
  std::vector<Member> members_;
};

// Parses one JSON document. Fails on malformed JSON, an empty text, a
// byte-order mark, nesting deeper than 512 levels, or anything but white space
// after the value; the error ("JSON invalide à l'octet N : ...") names the
// byte where reading stopped, counted from 1. Inside strings each byte that is
// not valid UTF-8, and each lone surrogate escape, reads as U+FFFD. A number
// keeps its literal ("-0" reads as 0), even beyond the range of a double.
Result<Value> parse(std::string_view document);

enum class Style {
  kCompact,   // no spaces, no line breaks
  kIndented,  // two spaces per level, line feeds, no final line break
};

// Writes one document. Calls must form a valid document; the writer only
// places separators and indentation. Text escapes:
//   `"` `\` with a backslash; \b \f \n \r \t; other bytes below 0x20 as
//   \u00xx (lower-case hex); < > & as \u003c \u003e \u0026; U+2028 U+2029 as
//   \u2028 \u2029; each byte not part of valid UTF-8 as \ufffd.
// An empty object or array is written {} or [] in both styles.
class Writer {
 public:
  explicit Writer(Style style = Style::kCompact) : style_(style) {}

  Writer& beginObject();
  Writer& endObject();
  Writer& beginArray();
  Writer& endArray();
  Writer& key(std::string_view name);
  Writer& string(std::string_view s);
  Writer& integer(int64_t n);
  Writer& boolean(bool b);
  Writer& null();
  // A generic value; object keys in byte-wise order, a duplicate key written
  // once with its last value.
  Writer& value(const Value& v);

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void beforeValue();
  void newline();

  Style style_;
  std::string out_;
  // One entry per open container: whether it holds an element yet.
  std::vector<bool> open_;
  bool after_key_ = false;
};

// Appends `s` as a JSON string literal with the escapes above.
void appendString(std::string* out, std::string_view s);

// Lenient decoding helpers for records: a key names a member regardless of
// letter case (Unicode simple case folding); `null` leaves the target as it
// is. Each returns an error (French, without the key) when the value has the
// wrong type or does not fit; the target is then unchanged.
bool keyIs(std::string_view key, std::string_view member);
Status readString(const Value& v, std::string* out);
Status readBool(const Value& v, bool* out);
// An integer literal (no fraction, no exponent; "-0" is 0) within [min, max].
Status readInteger(const Value& v, int64_t min, int64_t max, int64_t* out);
Status readInt64(const Value& v, int64_t* out);
// `null` makes the list absent.
Status readStringList(const Value& v, std::optional<std::vector<std::string>>* out);
// Prefixes the error of reading member `key` with its name.
Status memberError(std::string_view key, const Status& error);

}  // namespace json

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text helpers over UTF-8 byte strings. A byte that is not part of a valid
// UTF-8 sequence is never white space, never changes case, and counts as one
// character; no function here fails or reads past its input.
namespace text {

// One decoded character: `rune` is U+FFFD and `size` 1 for an invalid byte.
struct Rune {
  char32_t rune;
  std::size_t size;
  bool valid;
};
// Decodes the sequence that starts at s[pos] (pos < s.size(); past the end it
// returns U+FFFD, size 0, invalid). Overlong forms, surrogates, values above
// U+10FFFF and truncated sequences are invalid.
Rune decodeRune(std::string_view s, std::size_t pos);
// Appends the UTF-8 form of `rune`; a surrogate or a value above U+10FFFF is
// written as U+FFFD.
void appendRune(std::string* out, char32_t rune);

// Unicode white space: \t \n \v \f \r, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000. Not the zero byte.
bool isSpace(char32_t rune);
// Removes leading and trailing Unicode white space.
std::string_view trimSpace(std::string_view s);

// Unicode simple (one character to one character) case mappings of
// UnicodeData.txt: U+0130 lowers to "i", U+212A KELVIN SIGN to "k", "ß" has no
// simple upper case. Invalid bytes are copied unchanged.
std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);
// Equal under Unicode simple case folding, CaseFolding.txt status C and S
// ("K" == "k" == U+212A KELVIN SIGN, "Σ" == "σ" == "ς"). An invalid byte equals
// only the same invalid byte.
bool equalFold(std::string_view a, std::string_view b);

// Number of characters (code points; an invalid byte counts as one).
std::size_t countChars(std::string_view s);
// The first `max_chars` characters, never splitting a sequence ("%.50s").
std::string_view truncateChars(std::string_view s, std::size_t max_chars);
// `s` padded on the right with spaces to `width` characters ("%-16s").
std::string padRight(std::string_view s, std::size_t width);

// "%q": the text between double quotes; `"` and `\` escaped by a backslash,
// \a \b \f \n \r \t \v for those controls, other ASCII controls (DEL too) and
// invalid bytes as \xNN, C1 controls as \u00NN, other code points that are not
// printable (general categories Z except U+0020, C: U+2028, U+FEFF,
// unassigned...) as \uNNNN or \UNNNNNNNN, lower-case hex; printable characters
// (categories L, M, N, P, S) kept as they are.
std::string quote(std::string_view s);

}  // namespace text

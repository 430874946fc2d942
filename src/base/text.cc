/*
 * UTF-8 decoding and encoding, white-space trimming, case mapping, case-insensitive comparison,
 * character counting and quoting over byte strings. decodeRune is the single validator the rest
 * build on: mapText, equalFold, countChars, truncateChars and quote walk forwards with it, while
 * lastRune walks backwards to find the final character for trimSpace. Case mapping and
 * printability look up the sorted tables of unicode_tables.inc by binary search in mapRune and
 * inRanges. An invalid byte is stepped over as one character of size 1, so the forward loops keep
 * advancing.
 */
#include "base/text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace text {
namespace {

// Maps lo, lo + stride, ..., lo + span to themselves plus delta.
struct CaseRange {
  std::uint32_t lo;
  std::int32_t delta;
  std::uint16_t span;
  // Must not be zero, since mapRune takes offset % stride.
  std::uint8_t stride;
};
// Inclusive lo..hi bounds; a table must be sorted by lo for the binary search in inRanges.
struct Range16 {
  std::uint16_t lo, hi;
};
struct Range32 {
  std::uint32_t lo, hi;
};

#include "base/unicode_tables.inc"

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxRune = 0x10FFFF;

template <std::size_t N>
char32_t mapRune(const CaseRange (&table)[N], char32_t c) {
  // The last entry whose lo <= c.
  const CaseRange* it = std::upper_bound(std::begin(table), std::end(table), c,
                                         [](char32_t v, const CaseRange& r) { return v < r.lo; });
  // c lies below the first entry, so no entry can map it.
  if (it == std::begin(table)) return c;
  --it;
  char32_t offset = c - it->lo;
  // With an entry lo = 0x100, span 0x2E, stride 2, delta 1: 0x102 (offset 2) maps to 0x103, while
  // 0x103 (odd offset) and 0x130 (offset past span) stay as they are.
  if (offset > it->span || offset % it->stride != 0) return c;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + it->delta);
}

template <typename R, std::size_t N>
bool inRanges(const R (&table)[N], char32_t c) {
  const R* it = std::upper_bound(std::begin(table), std::end(table), c,
                                 [](char32_t v, const R& r) { return v < r.lo; });
  // upper_bound gives the first range starting above c; only the range before it can hold c, and
  // does when c does not exceed its hi.
  return it != std::begin(table) && c <= std::prev(it)->hi;
}

bool isPrintable(char32_t c) {
  // ASCII printable is space through tilde; controls and DEL are not.
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  if (c <= 0xFFFF) return inRanges(kPrint16, c);
  return inRanges(kPrint32, c);
}

char32_t foldRune(char32_t c) {
  // ASCII folds by lowering A..Z; every other character goes through kFoldRanges.
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  return mapRune(kFoldRanges, c);
}

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The last character of a non-empty `s`, and where it starts.
Rune lastRune(std::string_view s, std::size_t* start) {
  std::size_t end = s.size();
  // A UTF-8 sequence is at most four bytes, so the last character's lead byte lies within the last
  // four.
  for (std::size_t k = 1; k <= 4 && k <= end; ++k) {
    std::size_t at = end - k;
    if (isContinuation(static_cast<unsigned char>(s[at]))) continue;
    // Every byte that is not a continuation byte starts a character when the
    // text is read forwards, so this sequence ends at `end` or the last byte
    // stands alone.
    Rune r = decodeRune(s, at);
    if (r.valid && at + r.size == end) {
      *start = at;
      return r;
    }
    break;
  }
  *start = end - 1;
  return decodeRune(s, end - 1);
}

// Copies `s` with each valid character passed through `map`.
template <typename Map>
std::string mapText(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[pos]);
    // ASCII skips decoding; map must return an ASCII value here for the push_back to stay one
    // byte.
    if (b < 0x80) {
      out.push_back(static_cast<char>(map(b)));
      ++pos;
      continue;
    }
    Rune r = decodeRune(s, pos);
    if (r.valid) {
      appendRune(&out, map(r.rune));
    } else {
      // Invalid bytes are copied as they are, one at a time, rather than replaced by U+FFFD.
      out.push_back(s[pos]);
    }
    pos += r.size;
  }
  return out;
}

constexpr char kHex[] = "0123456789abcdef";

void appendHex(std::string* out, std::uint32_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) out->push_back(kHex[(value >> (4 * i)) & 0xF]);
}

}  // namespace

Rune decodeRune(std::string_view s, std::size_t pos) {
  // Size 0 here would stall a loop that adds size, so every caller in this file checks pos against
  // the length first.
  if (pos >= s.size()) return {kReplacement, 0, false};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  std::size_t left = s.size() - pos;
  unsigned char b0 = p[0];
  constexpr Rune kInvalid{kReplacement, 1, false};
  if (b0 < 0x80) return {b0, 1, true};
  // The allowed range of the second byte tightens for E0 (overlong), ED
  // (surrogates), F0 (overlong) and F4 (above U+10FFFF).
  std::size_t size;
  char32_t rune;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only encode values below 0x80, an overlong form, so two-byte leads start at
  // C2.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2;
    rune = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3;
    rune = b0 & 0x0F;
    // E0 80 80 would be an overlong U+0000 and fails since 0x80 < 0xA0; E0 A0 80 decodes to 0x800,
    // the smallest three-byte value.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4;
    rune = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kInvalid;  // a continuation byte, C0, C1 or F5..FF
  }
  // A lead byte whose sequence runs past the end is invalid with size 1, so the bytes after it are
  // examined on their own.
  if (left < size) return kInvalid;
  if (p[1] < lo || p[1] > hi) return kInvalid;
  rune = (rune << 6) | (p[1] & 0x3F);
  for (std::size_t i = 2; i < size; ++i) {
    if (!isContinuation(p[i])) return kInvalid;
    rune = (rune << 6) | (p[i] & 0x3F);
  }
  return {rune, size, true};
}

void appendRune(std::string* out, char32_t rune) {
  // Clamping first keeps every value below within the four-byte form.
  if (rune > kMaxRune || (rune >= 0xD800 && rune <= 0xDFFF)) rune = kReplacement;
  if (rune < 0x80) {
    out->push_back(static_cast<char>(rune));
  } else if (rune < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (rune >> 6)));
    out->push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else if (rune < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (rune >> 12)));
    out->push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else {
    // U+1F600 gives F0 9F 98 80.
    out->push_back(static_cast<char>(0xF0 | (rune >> 18)));
    out->push_back(static_cast<char>(0x80 | ((rune >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  }
}

bool isSpace(char32_t rune) {
  switch (rune) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return rune >= 0x2000 && rune <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    Rune r = decodeRune(s, 0);
    // Also stops at an invalid byte, which is never white space.
    if (!r.valid || !isSpace(r.rune)) break;
    s.remove_prefix(r.size);
  }
  while (!s.empty()) {
    std::size_t start;
    // lastRune reads back from the end, so each trailing character costs at most four byte checks
    // instead of a rescan from the start.
    Rune r = lastRune(s, &start);
    if (!r.valid || !isSpace(r.rune)) break;
    s = s.substr(0, start);
  }
  return s;
}

std::string toLower(std::string_view s) {
  return mapText(s, [](char32_t c) -> char32_t {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    return mapRune(kLowerRanges, c);
  });
}

std::string toUpper(std::string_view s) {
  return mapText(s, [](char32_t c) -> char32_t {
    if (c < 0x80) return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
    return mapRune(kUpperRanges, c);
  });
}

bool equalFold(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[j]);
    if (x < 0x80 && y < 0x80) {
      // Equal bytes match at once; only differing ASCII bytes are folded, so "K" and "k" match.
      if (x != y && foldRune(x) != foldRune(y)) return false;
      ++i;
      ++j;
      continue;
    }
    Rune ra = decodeRune(a, i);
    Rune rb = decodeRune(b, j);
    if (!ra.valid || !rb.valid) {
      // An invalid byte matches only the same invalid byte.
      if (ra.valid || rb.valid || x != y) return false;
    } else if (ra.rune != rb.rune && foldRune(ra.rune) != foldRune(rb.rune)) {
      return false;
    }
    // An invalid byte on both sides advances each by its size, 1.
    i += ra.size;
    j += rb.size;
  }
  // Matching characters may differ in byte length (U+212A is three bytes, "k" one), so both
  // strings must run out together; a prefix does not match.
  return i == a.size() && j == b.size();
}

std::size_t countChars(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size(); ++n) {
    // Steps exactly as decodeRune does, with a fast path for ASCII.
    pos += static_cast<unsigned char>(s[pos]) < 0x80 ? 1 : decodeRune(s, pos).size;
  }
  return n;
}

std::string_view truncateChars(std::string_view s, std::size_t max_chars) {
  std::size_t pos = 0;
  // Fewer than max_chars characters give the whole text back; max_chars 0 gives an empty view.
  for (std::size_t n = 0; n < max_chars && pos < s.size(); ++n) {
    pos += static_cast<unsigned char>(s[pos]) < 0x80 ? 1 : decodeRune(s, pos).size;
  }
  return s.substr(0, pos);
}

std::string padRight(std::string_view s, std::size_t width) {
  std::string out(s);
  std::size_t n = countChars(s);
  // Width counts characters, not bytes: "é" (two bytes) padded to 3 gets two spaces.
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < s.size()) {
    // Invalid bytes become \xNN one byte at a time; valid characters go through the switch.
    Rune r = decodeRune(s, pos);
    if (!r.valid) {
      out += "\\x";
      appendHex(&out, static_cast<unsigned char>(s[pos]), 2);
    } else {
      char32_t c = r.rune;
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (isPrintable(c)) {
            // The original bytes are copied, which are valid UTF-8 since decodeRune accepted them.
            out.append(s.substr(pos, r.size));
          } else if (c < 0x80) {
            out += "\\x";
            appendHex(&out, c, 2);
          } else if (c <= 0xFFFF) {
            out += "\\u";
            appendHex(&out, c, 4);
          } else {
            out += "\\U";
            appendHex(&out, c, 8);
          }
      }
    }
    pos += r.size;
  }
  out.push_back('"');
  return out;
}

}  // namespace text

#include "base/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_literals;

std::string utf8(char32_t c) {
  std::string out;
  text::appendRune(&out, c);
  return out;
}

std::string hex(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

// A byte string shown in test failures with every byte visible.
std::string show(std::string_view s) { return text::quote(s); }

// An independent decoder: the length from the leading ones, then the ranges.
text::Rune referenceDecode(std::string_view s, std::size_t pos) {
  const text::Rune bad{0xFFFD, 1, false};
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  unsigned char b0 = b(0);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t n;
  char32_t c;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, c = b0 & 0x07;
  } else {
    return bad;
  }
  if (s.size() - pos < n) return bad;
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return bad;
    c = (c << 6) | (b(i) & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return bad;
  return {c, n, true};
}

// ---------------------------------------------------------------- decoding

struct DecodeCase {
  std::string in;
  char32_t rune;
  std::size_t size;
  bool valid;
};

TEST(TextDecode, Table) {
  const DecodeCase cases[] = {
      {"a", 'a', 1, true},
      {"\0"s, 0, 1, true},
      {"\x7f", 0x7F, 1, true},
      {"\xc2\x80", 0x80, 2, true},
      {"\xc3\xa9", 0xE9, 2, true},
      {"\xdf\xbf", 0x7FF, 2, true},
      {"\xe0\xa0\x80", 0x800, 3, true},
      {"\xe2\x80\x94", 0x2014, 3, true},
      {"\xed\x9f\xbf", 0xD7FF, 3, true},
      {"\xee\x80\x80", 0xE000, 3, true},
      {"\xef\xbf\xbd", 0xFFFD, 3, true},
      {"\xef\xbf\xbf", 0xFFFF, 3, true},
      {"\xf0\x90\x80\x80", 0x10000, 4, true},
      {"\xf0\x9f\x98\x80", 0x1F600, 4, true},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4, true},
      {"\xc3\xa9xyz", 0xE9, 2, true},
      // Stray continuation bytes and bytes that never start a sequence.
      {"\x80", 0xFFFD, 1, false},
      {"\xbf", 0xFFFD, 1, false},
      {"\xf5\x80\x80\x80", 0xFFFD, 1, false},
      {"\xf8\x88\x80\x80\x80", 0xFFFD, 1, false},
      {"\xfe", 0xFFFD, 1, false},
      {"\xff", 0xFFFD, 1, false},
      // Overlong forms.
      {"\xc0\x80", 0xFFFD, 1, false},
      {"\xc0\xaf", 0xFFFD, 1, false},
      {"\xc1\xbf", 0xFFFD, 1, false},
      {"\xe0\x80\xaf", 0xFFFD, 1, false},
      {"\xe0\x9f\xbf", 0xFFFD, 1, false},
      {"\xf0\x80\x80\xaf", 0xFFFD, 1, false},
      {"\xf0\x8f\xbf\xbf", 0xFFFD, 1, false},
      // Surrogates, encoded alone or as a CESU-8 pair.
      {"\xed\xa0\x80", 0xFFFD, 1, false},
      {"\xed\xbf\xbf", 0xFFFD, 1, false},
      {"\xed\xa0\xbd\xed\xb8\x80", 0xFFFD, 1, false},
      // Above U+10FFFF.
      {"\xf4\x90\x80\x80", 0xFFFD, 1, false},
      {"\xf7\xbf\xbf\xbf", 0xFFFD, 1, false},
      // Truncated at the end, or cut by a byte that does not continue.
      {"\xc2", 0xFFFD, 1, false},
      {"\xe2\x80", 0xFFFD, 1, false},
      {"\xf0\x9f\x98", 0xFFFD, 1, false},
      {"\xc2\x41", 0xFFFD, 1, false},
      {"\xe2\x28\xa1", 0xFFFD, 1, false},
      {"\xe2\x82\x28", 0xFFFD, 1, false},
      {"\xf0\x9f\x98\x41", 0xFFFD, 1, false},
      {"\xf0\x9f\x98\xc3\xa9", 0xFFFD, 1, false},
  };
  for (const auto& c : cases) {
    text::Rune r = text::decodeRune(c.in, 0);
    EXPECT_EQ(r.rune, c.rune) << show(c.in);
    EXPECT_EQ(r.size, c.size) << show(c.in);
    EXPECT_EQ(r.valid, c.valid) << show(c.in);
  }
}

TEST(TextDecode, Positions) {
  std::string s = "N\xc2\xb0\xff\xe2\x80\x94";
  EXPECT_EQ(text::decodeRune(s, 1).rune, U'°');
  EXPECT_EQ(text::decodeRune(s, 2).valid, false);  // the continuation byte of °
  EXPECT_EQ(text::decodeRune(s, 3).valid, false);
  EXPECT_EQ(text::decodeRune(s, 4).rune, U'—');
  EXPECT_EQ(text::decodeRune(s, 6).size, 1u);
  // The view ends inside the sequence: no read past it.
  EXPECT_FALSE(text::decodeRune(std::string_view(s).substr(0, 6), 4).valid);
  // Past the end: nothing consumed.
  text::Rune end = text::decodeRune(s, s.size());
  EXPECT_EQ(end.size, 0u);
  EXPECT_FALSE(end.valid);
  EXPECT_EQ(text::decodeRune("", 0).size, 0u);
}

TEST(TextDecode, MatchesReferenceOnEveryShortString) {
  std::string s(3, '\0');
  for (int b0 = 0; b0 < 256; ++b0) {
    for (int b1 = 0; b1 < 256; ++b1) {
      for (int b2 = 0; b2 < 256; ++b2) {
        s[0] = static_cast<char>(b0), s[1] = static_cast<char>(b1), s[2] = static_cast<char>(b2);
        for (std::size_t len = 1; len <= 3; ++len) {
          if (len < 3 && b2 != 0) continue;
          if (len < 2 && b1 != 0) continue;
          std::string_view v(s.data(), len);
          text::Rune got = text::decodeRune(v, 0), want = referenceDecode(v, 0);
          ASSERT_TRUE(got.rune == want.rune && got.size == want.size && got.valid == want.valid)
              << show(v);
        }
      }
    }
  }
  // Four bytes: every lead that can start one, a few third bytes.
  s.assign(4, '\0');
  for (int b0 = 0xF0; b0 <= 0xF8; ++b0) {
    for (int b1 = 0; b1 < 256; ++b1) {
      for (int b2 : {0x41, 0x80, 0x9F, 0xBF, 0xC0}) {
        for (int b3 = 0; b3 < 256; ++b3) {
          s[0] = static_cast<char>(b0), s[1] = static_cast<char>(b1);
          s[2] = static_cast<char>(b2), s[3] = static_cast<char>(b3);
          text::Rune got = text::decodeRune(s, 0), want = referenceDecode(s, 0);
          ASSERT_TRUE(got.rune == want.rune && got.size == want.size && got.valid == want.valid)
              << show(s);
        }
      }
    }
  }
}

TEST(TextEncode, Table) {
  const std::pair<char32_t, std::string> cases[] = {
      {0, "\0"s},
      {'A', "A"},
      {0x7F, "\x7f"},
      {0x80, "\xc2\x80"},
      {0xE9, "\xc3\xa9"},
      {0x7FF, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0x20AC, "\xe2\x82\xac"},
      {0xFFFF, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x1F600, "\xf0\x9f\x98\x80"},
      {0x10FFFF, "\xf4\x8f\xbf\xbf"},
      // Not encodable: written as U+FFFD.
      {0xD800, "\xef\xbf\xbd"},
      {0xDFFF, "\xef\xbf\xbd"},
      {0x110000, "\xef\xbf\xbd"},
      {0xFFFFFFFF, "\xef\xbf\xbd"},
  };
  for (const auto& [rune, want] : cases) {
    EXPECT_EQ(utf8(rune), want) << hex(rune);
  }
  std::string out = "x";
  text::appendRune(&out, U'é');
  EXPECT_EQ(out, "x\xc3\xa9");
}

TEST(TextEncode, EveryCodePointRoundTrips) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string s = utf8(c);
    text::Rune r = text::decodeRune(s, 0);
    ASSERT_TRUE(r.valid && r.rune == c && r.size == s.size()) << hex(c);
  }
}

// ---------------------------------------------------------------- white space

TEST(TextSpace, ExactlyTheListedSet) {
  const std::vector<char32_t> listed = {'\t',   '\n',   '\v',   '\f',   '\r',   ' ',    0x0085,
                                        0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                        0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                        0x2029, 0x202F, 0x205F, 0x3000};
  std::vector<char32_t> found;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (text::isSpace(c)) found.push_back(c);
  }
  EXPECT_EQ(found, listed);
  // Near misses: the zero byte, the information separators, zero-width and
  // formerly-space characters, the replacement character.
  for (char32_t c : {0x00u, 0x1Cu, 0x1Fu, 0x180Eu, 0x200Bu, 0x200Cu, 0x2027u, 0x202Au, 0x2060u,
                     0x3001u, 0xFEFFu, 0xFFFDu, 0x110000u}) {
    EXPECT_FALSE(text::isSpace(c)) << hex(c);
  }
}

TEST(TextTrim, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"x", "x"},
      {" \t\n\v\f\rx \r\n", "x"},
      {"  a b  ", "a b"},
      {"   ", ""},
      {"\xc2\x85x\xc2\x85", "x"},                          // U+0085
      {"\xc2\xa0x\xc2\xa0", "x"},                          // U+00A0
      {"\xe1\x9a\x80x\xe2\x80\x8a", "x"},                  // U+1680, U+200A
      {"\xe2\x80\xa8x\xe2\x80\xa9", "x"},                  // U+2028, U+2029
      {"\xe2\x80\xafx\xe2\x81\x9f", "x"},                  // U+202F, U+205F
      {"\xe3\x80\x80N\xc2\xb0\xe3\x80\x80", "N\xc2\xb0"},  // U+3000 around N°
      {"\xc2\xa0", ""},
      {"\xe3\x80\x80\xe2\x80\x80 ", ""},
      // Not white space: U+200B, U+FEFF, the zero byte, invalid bytes.
      {"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},
      {"\xef\xbb\xbfx", "\xef\xbb\xbfx"},
      {"\0x\0"s, "\0x\0"s},
      {" \0 "s, "\0"s},
      {"\xa0x\xa0", "\xa0x\xa0"},  // Latin-1 no-break space is not UTF-8
      {"\x85x\x85", "\x85x\x85"},  // nor is the Latin-1 next line
      {" x \xff", "x \xff"},
      {"\xc2", "\xc2"},
      {"\xe3\x80", "\xe3\x80"},                    // a truncated U+3000
      {"x\xe2\x80\x80\xa0", "x\xe2\x80\x80\xa0"},  // U+2000, then a stray byte
      {"x\xa0\xc2\xa0", "x\xa0"},
      {"\x80\xc2\xa0", "\x80"},
      {"\xc2\xa0\x80", "\x80"},
      {"x\xed\xa0\x80 ", "x\xed\xa0\x80"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(text::trimSpace(in), want) << show(in);
  }
}

// ---------------------------------------------------------------- case

struct CaseCase {
  std::string in, lower, upper;
};

TEST(TextCase, Table) {
  const CaseCase cases[] = {
      {"", "", ""},
      {"Hello, World 42!", "hello, world 42!", "HELLO, WORLD 42!"},
      {"\xc3\x89"
       "cole \xc3\xa9t\xc3\xa9",
       "\xc3\xa9"
       "cole \xc3\xa9t\xc3\xa9",
       "\xc3\x89"
       "COLE \xc3\x89T\xc3\x89"},  // École été
      {"N\xc2\xb0 S\xc3\x89RIE", "n\xc2\xb0 s\xc3\xa9rie", "N\xc2\xb0 S\xc3\x89RIE"},
      {"\xc3\xbf", "\xc3\xbf", "\xc5\xb8"},                          // ÿ -> Ÿ
      {"\xc5\x93\xc5\x92", "\xc5\x93\xc5\x93", "\xc5\x92\xc5\x92"},  // œŒ
      // Cyrillic: Принтер ЁЖ
      {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xbd\xd1\x82\xd0\xb5\xd1\x80 \xd0\x81\xd0\x96",
       "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbd\xd1\x82\xd0\xb5\xd1\x80 \xd1\x91\xd0\xb6",
       "\xd0\x9f\xd0\xa0\xd0\x98\xd0\x9d\xd0\xa2\xd0\x95\xd0\xa0 \xd0\x81\xd0\x96"},
      // Greek: simple mappings have no final-sigma context, ς uppers to Σ.
      {"\xce\xa3\xce\xbf\xcf\x86\xce\xaf\xce\xb1\xcf\x82",  // Σοφίας
       "\xcf\x83\xce\xbf\xcf\x86\xce\xaf\xce\xb1\xcf\x82",
       "\xce\xa3\xce\x9f\xce\xa6\xce\x8a\xce\x91\xce\xa3"},
      {"\xce\xa3", "\xcf\x83", "\xce\xa3"},
      // ß has no simple upper case; ẞ U+1E9E lowers to ß.
      {"stra\xc3\x9f"
       "e",
       "stra\xc3\x9f"
       "e",
       "STRA\xc3\x9f"
       "E"},
      {"\xe1\xba\x9e", "\xc3\x9f", "\xe1\xba\x9e"},
      // İ U+0130 lowers to i; ı U+0131 uppers to I.
      {"\xc4\xb0", "i", "\xc4\xb0"},
      {"\xc4\xb1", "\xc4\xb1", "I"},
      // KELVIN SIGN, OHM SIGN, ANGSTROM SIGN lower to k, ω, å; nothing uppers to them.
      {"\xe2\x84\xaa", "k", "\xe2\x84\xaa"},
      {"\xe2\x84\xa6", "\xcf\x89", "\xe2\x84\xa6"},
      {"\xe2\x84\xab", "\xc3\xa5", "\xe2\x84\xab"},
      {"k", "k", "K"},
      // ſ uppers to S; titlecase ǅ.
      {"\xc5\xbf", "\xc5\xbf", "S"},
      {"\xc7\x85", "\xc7\x86", "\xc7\x84"},
      // Length changes: ɐ U+0250 uppers to Ɐ U+2C6F (2 to 3 bytes).
      {"\xc9\x90", "\xc9\x90", "\xe2\xb1\xaf"},
      // Armenian, Georgian (Mkhedruli/Mtavruli), Cherokee, Deseret, Adlam.
      {"\xd4\xb1", "\xd5\xa1", "\xd4\xb1"},
      {"\xe1\x83\x90", "\xe1\x83\x90", "\xe1\xb2\x90"},
      {"\xe1\x8e\xa0", "\xea\xad\xb0", "\xe1\x8e\xa0"},
      {"\xea\xad\xb0", "\xea\xad\xb0", "\xe1\x8e\xa0"},
      {"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8", "\xf0\x90\x90\x80"},
      {"\xf0\x9e\xa4\xa2", "\xf0\x9e\xa4\xa2", "\xf0\x9e\xa4\x80"},
      // Fullwidth Latin.
      {"\xef\xbc\xa1\xef\xbd\x82", "\xef\xbd\x81\xef\xbd\x82", "\xef\xbc\xa1\xef\xbc\xa2"},
      // No simple mapping: ligature ﬁ, CJK, emoji, digits, the dash.
      {"\xef\xac\x81", "\xef\xac\x81", "\xef\xac\x81"},
      {"\xe4\xb8\xad\xf0\x9f\x98\x80 \xe2\x80\x94 9", "\xe4\xb8\xad\xf0\x9f\x98\x80 \xe2\x80\x94 9",
       "\xe4\xb8\xad\xf0\x9f\x98\x80 \xe2\x80\x94 9"},
      // Invalid bytes are copied unchanged, even an overlong 'A'.
      {"A\xffz\xc3", "a\xffz\xc3", "A\xffZ\xc3"},
      {"\xc1\x81", "\xc1\x81", "\xc1\x81"},
      {"\xe9T\xe9", "\xe9t\xe9", "\xe9T\xe9"},  // Latin-1 é
      {"\xed\xa0\x80X", "\xed\xa0\x80x", "\xed\xa0\x80X"},
      {"\0A"s, "\0a"s, "\0A"s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::toLower(c.in), c.lower) << show(c.in);
    EXPECT_EQ(text::toUpper(c.in), c.upper) << show(c.in);
  }
}

TEST(TextCase, AsciiAgreesWithTheCLocale) {
  for (int b = 0; b < 0x80; ++b) {
    std::string s(1, static_cast<char>(b));
    char lower = (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : static_cast<char>(b);
    char upper = (b >= 'a' && b <= 'z') ? static_cast<char>(b - 32) : static_cast<char>(b);
    EXPECT_EQ(text::toLower(s), std::string(1, lower));
    EXPECT_EQ(text::toUpper(s), std::string(1, upper));
  }
}

TEST(TextCase, EveryMappingIsOneValidCharacterOfTheSameFoldClass) {
  std::vector<char32_t> outside;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string s = utf8(c);
    for (const std::string& m : {text::toLower(s), text::toUpper(s)}) {
      text::Rune r = text::decodeRune(m, 0);
      ASSERT_TRUE(r.valid && r.size == m.size()) << hex(c);
      if (r.rune != c && !text::equalFold(s, m)) outside.push_back(c);
    }
  }
  // Only the Turkic dotted and dotless i change case outside their simple
  // folding class: İ lowers to i, ı uppers to I.
  EXPECT_EQ(outside, (std::vector<char32_t>{0x130, 0x131}));
}

// ---------------------------------------------------------------- folding

struct FoldCase {
  std::string a, b;
  bool equal;
};

TEST(TextFold, Table) {
  const std::string kelvin = "\xe2\x84\xaa";
  const FoldCase cases[] = {
      {"", "", true},
      {"", "a", false},
      {"abc", "ab", false},
      {"ab", "abc", false},
      {"hostName", "HOSTNAME", true},
      {"hostName", "hostname", true},
      {"host_name", "hostname", false},
      {"a", "b", false},
      {"@", "`", false},  // 0x40 and 0x60 differ by the case bit but are not letters
      {"[", "{", false},
      {"K", "k", true},
      {"K", kelvin, true},
      {"k", kelvin, true},
      {kelvin, kelvin, true},
      {"k" + kelvin + "K", "KKk", true},
      {"x", kelvin, false},
      // Greek sigma: Σ, σ and final ς.
      {"\xce\xa3", "\xcf\x83", true},
      {"\xce\xa3", "\xcf\x82", true},
      {"\xcf\x83", "\xcf\x82", true},
      {"\xce\xa3\xce\x9f\xce\xa6\xce\x99\xce\x91\xce\xa3",
       "\xcf\x83\xce\xbf\xcf\x86\xce\xb9\xce\xb1\xcf\x82", true},
      // Cyrillic: Адрес / АДРЕС / адрес; Ё / ё; not Latin look-alikes.
      {"\xd0\x90\xd0\xb4\xd1\x80\xd0\xb5\xd1\x81", "\xd0\x90\xd0\x94\xd0\xa0\xd0\x95\xd0\xa1",
       true},
      {"\xd0\xb0\xd0\xb4\xd1\x80\xd0\xb5\xd1\x81", "\xd0\x90\xd0\x94\xd0\xa0\xd0\x95\xd0\xa1",
       true},
      {"\xd0\x81", "\xd1\x91", true},
      {"\xd0\x90", "A", false},
      // Latin with diacritics.
      {"\xc3\x89tat", "\xc3\xa9TAT", true},
      {"\xc3\xa9", "e", false},
      {"\xc5\x92", "\xc5\x93", true},
      // ſ folds to s; ẞ folds to ß (status S); ß is not "ss" in simple folding.
      {"\xc5\xbf", "S", true},
      {"\xe1\xba\x9e", "\xc3\x9f", true},
      {"stra\xc3\x9f"
       "e",
       "STRASSE", false},
      // İ and ı have only Turkic or full foldings: neither equals i or I.
      {"\xc4\xb0", "i", false},
      {"\xc4\xb0", "I", false},
      {"\xc4\xb1", "I", false},
      {"\xc4\xb0", "\xc4\xb0", true},
      // Cherokee, Georgian, Deseret, Ω.
      {"\xe1\x8e\xa0", "\xea\xad\xb0", true},
      {"\xe1\x83\x90", "\xe1\xb2\x90", true},
      {"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8", true},
      {"\xe2\x84\xa6", "\xcf\x89", true},
      {"\xe2\x84\xa6", "\xce\xa9", true},
      // Invalid bytes equal only the same byte.
      {"\xff", "\xff", true},
      {"a\xff", "A\xff", true},
      {"\xff", "\xfe", false},
      {"\xff", "\xef\xbf\xbd", false},
      {"\xc3", "\xc3\xa9", false},
      {"\xc1\x81", "a", false},  // overlong 'A'
      {"\xc1\x81", "\xc1\x81", true},
      {"\xe9", "\xc3\xa9", false},
      {"\0"s, ""s, false},
      {"\0A"s, "\0a"s, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::equalFold(c.a, c.b), c.equal) << show(c.a) << " " << show(c.b);
    EXPECT_EQ(text::equalFold(c.b, c.a), c.equal) << show(c.b) << " " << show(c.a);
  }
}

// ---------------------------------------------------------------- widths

TEST(TextWidth, CountChars) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"abc", 3},
      {"N\xc2\xb0 S\xc3\x89RIE", 8},  // N° SÉRIE
      {"\xe2\x80\x94", 1},            // —
      {"\xf0\x9f\x98\x80", 1},
      {"e\xcc\x81", 2},  // e + combining acute: two code points
      {"\0\0"s, 2},
      {"\xff\xfe", 2},
      {"\xe2\x82", 2},  // truncated: two invalid bytes
      {"\xc3\xa9\x80", 2},
      {"\xed\xa0\x80", 3},
      {"\xf0\x9f\x98", 3},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(text::countChars(in), want) << show(in);
}

struct TruncateCase {
  std::string in;
  std::size_t max;
  std::string want;
};

TEST(TextWidth, TruncateChars) {
  const std::string serie = "N\xc2\xb0 S\xc3\x89RIE";
  const TruncateCase cases[] = {
      {"", 0, ""},
      {"", 5, ""},
      {"abc", 0, ""},
      {"abc", 2, "ab"},
      {"abc", 3, "abc"},
      {"abc", 50, "abc"},
      {serie, 1, "N"},
      {serie, 2, "N\xc2\xb0"},
      {serie, 4, "N\xc2\xb0 S"},
      {serie, 5, "N\xc2\xb0 S\xc3\x89"},
      {serie, 8, serie},
      {"\xe2\x80\x94\xe2\x80\x94", 1, "\xe2\x80\x94"},
      {"\xf0\x9f\x98\x80x", 1, "\xf0\x9f\x98\x80"},
      {"a\xff"
       "b",
       2, "a\xff"},
      {"\xe2\x82\xac\xe2\x82", 2, "\xe2\x82\xac\xe2"},
      {"e\xcc\x81", 1, "e"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::truncateChars(c.in, c.max), c.want) << show(c.in) << " " << c.max;
  }
}

TEST(TextWidth, PadRight) {
  const std::string serie = "N\xc2\xb0 S\xc3\x89RIE";
  const TruncateCase cases[] = {
      {"", 0, ""},
      {"", 3, "   "},
      {"abc", 2, "abc"},
      {"abc", 3, "abc"},
      {"abc", 5, "abc  "},
      {serie, 8, serie},
      {serie, 10, serie + "  "},
      {serie, 16, serie + "        "},
      {"\xe2\x80\x94", 3, "\xe2\x80\x94  "},
      {"\xff", 2, "\xff "},
      {"\xe2\x82", 3, "\xe2\x82 "},
  };
  for (const auto& c : cases) {
    std::string got = text::padRight(c.in, c.max);
    EXPECT_EQ(got, c.want) << show(c.in) << " " << c.max;
    if (c.max >= text::countChars(c.in)) {
      EXPECT_EQ(text::countChars(got), c.max);
    }
  }
}

// ---------------------------------------------------------------- quote

TEST(TextQuote, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"'", R"("'")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\0"s, R"("\x00")"},
      {"\x01\x1b\x1f", R"("\x01\x1b\x1f")"},
      {"\x7f", R"("\x7f")"},
      // C1 controls are code points: \u00NN.
      {"\xc2\x80", R"("\u0080")"},
      {"\xc2\x85", R"("\u0085")"},
      {"\xc2\x9f", R"("\u009f")"},
      // Printable: kept as they are.
      {"N\xc2\xb0 S\xc3\x89RIE \xe2\x80\x94 \xf0\x9f\x98\x80",
       "\"N\xc2\xb0 S\xc3\x89RIE \xe2\x80\x94 \xf0\x9f\x98\x80\""},
      {"e\xcc\x81", "\"e\xcc\x81\""},  // combining mark (Mn)
      {"\xe4\xb8\xad\xd0\x96", "\"\xe4\xb8\xad\xd0\x96\""},
      {"\xc2\xa9\xe2\x82\xac", "\"\xc2\xa9\xe2\x82\xac\""},  // © € (symbols)
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},                  // a real U+FFFD is printable
      // Not printable: spaces other than U+0020, separators, formats, private
      // use, unassigned, noncharacters.
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xe3\x80\x80", R"("\u3000")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"\xe2\x80\x8b", R"("\u200b")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xc2\xad", R"("\u00ad")"},  // soft hyphen (Cf)
      {"\xee\x80\x80", R"("\ue000")"},
      {"\xcd\xb8", R"("\u0378")"},
      {"\xef\xbf\xbf", R"("\uffff")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
      {"\xf0\x9f\xbf\xbe", R"("\U0001fffe")"},
      // Invalid bytes: \xNN each, lower-case.
      {"\xff", R"("\xff")"},
      {"a\xfe"
       "b",
       R"("a\xfeb")"},
      {"\xc3", R"("\xc3")"},
      {"\xc3(", R"("\xc3(")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xe2\x82", R"("\xe2\x82")"},
      {"\xe9t\xe9", R"("\xe9t\xe9")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(text::quote(in), want) << want;
}

// ---------------------------------------------------------------- any bytes

// Random byte strings built from UTF-8 fragments, whole and cut.
std::string randomText(std::mt19937& rng) {
  static const std::vector<std::string> pieces = {"a",
                                                  "Z",
                                                  " ",
                                                  "\t",
                                                  "\0"s,
                                                  "\x7f",
                                                  "\"",
                                                  "\\",
                                                  "\xc2\x85",
                                                  "\xc2\xa0",
                                                  "\xc3\xa9",
                                                  "\xc3\x89",
                                                  "\xe2\x80\x94",
                                                  "\xe2\x84\xaa",
                                                  "\xe3\x80\x80",
                                                  "\xe2\x80\x8b",
                                                  "\xf0\x9f\x98\x80",
                                                  "\xce\xa3",
                                                  "\xcf\x82",
                                                  "\xc4\xb0",
                                                  "\x80",
                                                  "\xbf",
                                                  "\xc0",
                                                  "\xc1",
                                                  "\xf5",
                                                  "\xff",
                                                  "\xc2",
                                                  "\xe2",
                                                  "\xe2\x80",
                                                  "\xf0",
                                                  "\xf0\x9f",
                                                  "\xf0\x9f\x98",
                                                  "\xed\xa0\x80",
                                                  "\xf4\x90\x80\x80"};
  std::string s;
  std::size_t n = rng() % 12;
  for (std::size_t i = 0; i < n; ++i) {
    if (rng() % 4 == 0) {
      s.push_back(static_cast<char>(rng() % 256));
    } else {
      s += pieces[rng() % pieces.size()];
    }
  }
  return s;
}

TEST(TextAnyBytes, Invariants) {
  std::mt19937 rng(20240611);
  for (int iter = 0; iter < 20000; ++iter) {
    std::string s = randomText(rng);
    // Each call gets its own copy of exactly s.size() bytes, so that the
    // sanitizers catch any read past the end.
    auto exact = [&] { return std::vector<char>(s.begin(), s.end()); };
    auto view = [](const std::vector<char>& v) { return std::string_view(v.data(), v.size()); };

    auto b1 = exact();
    std::size_t count = text::countChars(view(b1));
    std::size_t decoded = 0;
    for (std::size_t pos = 0; pos < s.size(); ++decoded) {
      text::Rune r = text::decodeRune(view(b1), pos);
      ASSERT_GE(r.size, 1u);
      ASSERT_LE(pos + r.size, s.size());
      pos += r.size;
    }
    ASSERT_EQ(count, decoded) << show(s);

    auto b2 = exact();
    std::string_view trimmed = text::trimSpace(view(b2));
    ASSERT_GE(trimmed.data(), b2.data());
    ASSERT_LE(trimmed.data() + trimmed.size(), b2.data() + b2.size());
    if (!trimmed.empty()) {
      ASSERT_FALSE(text::isSpace(text::decodeRune(trimmed, 0).rune) &&
                   text::decodeRune(trimmed, 0).valid)
          << show(s);
    }

    auto b3 = exact();
    std::string lower = text::toLower(view(b3)), upper = text::toUpper(view(b3));
    ASSERT_EQ(text::countChars(lower), count) << show(s);
    ASSERT_EQ(text::countChars(upper), count) << show(s);
    ASSERT_TRUE(text::equalFold(view(b3), view(b3)));
    ASSERT_EQ(text::toLower(lower), lower);

    auto b4 = exact();
    for (std::size_t n = 0; n <= count + 1; ++n) {
      std::string_view t = text::truncateChars(view(b4), n);
      ASSERT_EQ(t.data(), b4.data());
      ASSERT_EQ(text::countChars(t), std::min(n, count)) << show(s) << " " << n;
      // Never split: the cut text decodes to the same characters as the start
      // of the whole one.
      for (std::size_t pos = 0; pos < t.size();) {
        text::Rune a = text::decodeRune(t, pos), b = text::decodeRune(view(b4), pos);
        ASSERT_TRUE(a.rune == b.rune && a.size == b.size && a.valid == b.valid) << show(s);
        pos += a.size;
      }
      ASSERT_EQ(text::countChars(text::padRight(view(b4), n)), std::max(n, count));
    }

    auto b5 = exact();
    std::string q = text::quote(view(b5));
    ASSERT_GE(q.size(), 2u);
    ASSERT_EQ(q.front(), '"');
    ASSERT_EQ(q.back(), '"');
    // The quoted form is valid UTF-8 without any control character.
    for (std::size_t pos = 0; pos < q.size();) {
      text::Rune r = text::decodeRune(q, pos);
      ASSERT_TRUE(r.valid) << show(s);
      ASSERT_FALSE(r.rune < 0x20 || (r.rune >= 0x7F && r.rune <= 0x9F)) << show(s);
      pos += r.size;
    }
  }
}

}  // namespace

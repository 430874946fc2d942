/*
 * Tests the json module's writer, reader and read helpers, mostly as tables of input and exact
 * expected text. The writer escapes <, > and &, U+2028 and U+2029, and replaces each invalid UTF-8
 * byte with U+FFFD. A generic Value is written with keys sorted bytewise, keeping only the last of
 * duplicate keys. The reader keeps members in document order with duplicates, replaces invalid
 * text inside strings, and refuses anything but one document with a message giving a 1-based byte
 * offset. The read helpers leave their output unchanged on null and on error.
 */
#include "json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

// Writes v in the default compact style through a temporary Writer and returns the built text.
std::string compact(const json::Value& v) { return json::Writer().value(v).take(); }

std::string escaped(std::string_view s) {
  std::string out;
  json::appendString(&out, s);
  return out;
}

// Records a failure without aborting and returns a null Value, so the caller can continue.
json::Value parseOk(std::string_view doc) {
  Result<json::Value> r = json::parse(doc);
  EXPECT_TRUE(r.has_value()) << "document: " << doc << "\nerror: " << r.status().message();
  return r.has_value() ? std::move(r).value() : json::Value();
}

// Returns the error message, or an empty string plus a recorded failure if the document parsed.
std::string parseError(std::string_view doc) {
  Result<json::Value> r = json::parse(doc);
  EXPECT_FALSE(r.has_value()) << "document: " << doc;
  return r.has_value() ? std::string() : r.error().message();
}

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain ascii ~", R"("plain ascii ~")"},
      {"\"quote\" \\back\\", R"("\"quote\" \\back\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x1f\x0b", R"("\u0001\u001f\u000b")"},
      {"\x7f", "\"\x7f\""},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"été — 中 😀", "\"été — 中 😀\""},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"\xff", R"("\ufffd")"},
      {"a\xc3", R"("a\ufffd")"},
      // A truncated sequence: one escape per byte, the next character kept.
      {"\xe2\x82z", R"("\ufffd\ufffdz")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong '/'
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // encoded surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
      {"\x80\xc3\xa9", R"("\ufffdé")"},
  };
  for (const Case& c : cases) EXPECT_EQ(escaped(c.in), c.out) << "input: " << c.in;
}

TEST(JsonWriter, CompactForm) {
  json::Writer w;
  // Chained calls return the writer. Compact output has no spaces, int64 min prints in full, and
  // keys are escaped like strings, as "k<" shows.
  w.beginObject()
      .key("s")
      .string("x")
      .key("n")
      .integer(-42)
      .key("min")
      .integer(std::numeric_limits<int64_t>::min())
      .key("b")
      .boolean(true)
      .key("f")
      .boolean(false)
      .key("z")
      .null()
      .key("a")
      .beginArray()
      .integer(1)
      .beginObject()
      .endObject()
      .beginArray()
      .endArray()
      .endArray()
      .key("o")
      .beginObject()
      .key("k<")
      .string("v")
      .endObject()
      .endObject();
  EXPECT_EQ(w.str(), R"({"s":"x","n":-42,"min":-9223372036854775808,"b":true,"f":false,"z":null,)"
                     R"("a":[1,{},[]],"o":{"k\u003c":"v"}})");
}

TEST(JsonWriter, IndentedForm) {
  json::Writer w(json::Style::kIndented);
  // Indented style puts each element on its own line, two spaces deeper, with ": " after keys.
  // Empty arrays and objects stay as [] and {}, and no newline follows the final brace.
  w.beginObject()
      .key("server_url")
      .string("")
      .key("printers")
      .beginArray()
      .string("10.0.0.1")
      .string("10.0.0.2")
      .endArray()
      .key("empty_list")
      .beginArray()
      .endArray()
      .key("empty_object")
      .beginObject()
      .endObject()
      .key("snmp")
      .beginObject()
      .key("port")
      .integer(161)
      .key("deeper")
      .beginArray()
      .beginObject()
      .key("x")
      .null()
      .endObject()
      .endArray()
      .endObject()
      .key("last")
      .integer(1440)
      .endObject();
  EXPECT_EQ(w.str(),
            "{\n"
            "  \"server_url\": \"\",\n"
            "  \"printers\": [\n"
            "    \"10.0.0.1\",\n"
            "    \"10.0.0.2\"\n"
            "  ],\n"
            "  \"empty_list\": [],\n"
            "  \"empty_object\": {},\n"
            "  \"snmp\": {\n"
            "    \"port\": 161,\n"
            "    \"deeper\": [\n"
            "      {\n"
            "        \"x\": null\n"
            "      }\n"
            "    ]\n"
            "  },\n"
            "  \"last\": 1440\n"
            "}");
}

TEST(JsonWriter, EmptyTopLevelContainersAndScalars) {
  // A top-level scalar or empty container is written with nothing around it in either style.
  EXPECT_EQ(json::Writer(json::Style::kIndented).beginObject().endObject().str(), "{}");
  EXPECT_EQ(json::Writer(json::Style::kIndented).beginArray().endArray().str(), "[]");
  EXPECT_EQ(json::Writer(json::Style::kIndented).string("a&b").str(), R"("a\u0026b")");
  EXPECT_EQ(json::Writer().integer(0).str(), "0");
}

TEST(JsonWriter, GenericValueSortsKeysAndKeepsLastDuplicate) {
  // Keys compare as unsigned bytes, so "Z" (0x5a) precedes lowercase and é (0xc3 0xa9) comes last.
  // Of the two "level" entries only 75 survives. Number keeps its literal text, so a value beyond
  // int64 and 1.5e3 are written exactly as given.
  json::Value v = json::Value::Object({
      {"level", json::Value::Integer(-2)},
      {"desc", json::Value::String("Noir")},
      {"max", json::Value::Number("18446744073709551615")},
      {"\xc3\xa9", json::Value::Bool(true)},  // é sorts after ASCII, as unsigned bytes
      {"Z", json::Value()},
      {"level", json::Value::Integer(75)},
      {"nested", json::Value::Object({{"b", json::Value::Integer(1)},
                                      {"a", json::Value::Array({json::Value::Number("1.5e3")})}})},
  });
  EXPECT_EQ(compact(v), R"({"Z":null,"desc":"Noir","level":75,"max":18446744073709551615,)"
                        R"("nested":{"a":[1.5e3],"b":1},"é":true})");
}

TEST(JsonRoundTrip, ValuesSurviveReadAndWrite) {
  // Each document is already in the writer's form, so parsing and writing must return the same
  // bytes. Numbers with a fraction or exponent, integers beyond int64 and out-of-range 1e400 keep
  // their literal text.
  const std::string documents[] = {
      R"({"desc":"Toner \u003cnoir\u003e","level":-3,"max":-2})",
      R"([18446744073709551615,-9223372036854775808,99999999999999999999999,0,-1])",
      R"([1.5,-0.0,1e2,1E+2,2.5e-3,1e400,-1e400,1e-400])",
      R"({"a":{"b":[[],{}]},"f":false,"n":null,"t":true})",
      R"("\"\\\b\f\n\r\t\u0000\u001f\u2028\u2029")",
      R"({"k":"é — 中 😀"})",
  };
  for (const std::string& doc : documents) {
    EXPECT_EQ(compact(parseOk(doc)), doc);
  }
}

TEST(JsonRoundTrip, RewritingNormalisesWhatTheWriterOwns) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Rewriting drops whitespace and sorts keys, keeping the last duplicate. Sorting is
  // case-sensitive, so "A" and "a" both stay. The integer -0 becomes 0, needless escapes are
  // decoded, and HTML characters are re-escaped. A surrogate pair becomes the raw four-byte
  // character.
  const Case cases[] = {
      {R"( { "b" : 1 , "a" : [ 2 , 3 ] } )", R"({"a":[2,3],"b":1})"},
      {R"({"a":1,"A":2,"a":3})", R"({"A":2,"a":3})"},
      {"-0", "0"},
      {R"("\u00e9\/\u0041")", R"("é/A")"},
      {R"("<&>")", R"("\u003c\u0026\u003e")"},
      {"\"\\ud83d\\ude00\"", "\"😀\""},
  };
  for (const Case& c : cases) EXPECT_EQ(compact(parseOk(c.in)), c.out) << c.in;
}

TEST(JsonReader, ObjectMembersKeepDocumentOrderAndDuplicates) {
  // Unlike writing, members() exposes every entry in document order, including keys that differ
  // only by case. text() returns a number's literal.
  json::Value v = parseOk(R"({"Port":1,"port":2,"x":null,"PORT":3})");
  ASSERT_EQ(v.kind(), json::Value::Kind::kObject);
  std::vector<std::string> keys;
  std::vector<std::string> values;
  for (const auto& [key, member] : v.members()) {
    keys.push_back(key);
    values.push_back(member.isNull() ? "null" : member.text());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"Port", "port", "x", "PORT"}));
  EXPECT_EQ(values, (std::vector<std::string>{"1", "2", "null", "3"}));
}

TEST(JsonReader, InvalidTextInStringsReadsAsReplacementCharacter) {
  struct Case {
    std::string in;
    std::string text;
  };
  // Invalid UTF-8 bytes and lone or misordered surrogate escapes each become U+FFFD instead of
  // failing. A following valid character or pair is kept. An escaped backslash before "ud800" is
  // plain text.
  const Case cases[] = {
      {"\"a\xff"
       "b\"",
       "a\uFFFDb"},
      {"\"\xe2\x82\"", "\uFFFD\uFFFD"},
      {"\"\xed\xa0\x80\"", "\uFFFD\uFFFD\uFFFD"},
      {R"("\ud800")", "\uFFFD"},
      {R"("\udc00x")", "\uFFFDx"},
      {R"("\ud800\u0041")", "\uFFFDA"},
      {R"("\ud800\ud83d\ude00")", "\uFFFD😀"},
      {R"("\ude00\ud83d")", "\uFFFD\uFFFD"},
      {R"("\\ud800")", "\\ud800"},
  };
  for (const Case& c : cases) {
    json::Value v = parseOk(c.in);
    EXPECT_EQ(v.kind(), json::Value::Kind::kString) << c.in;
    EXPECT_EQ(v.text(), c.text) << c.in;
  }
  json::Value object = parseOk("{\"k\xff\":\"\\udbff\"}");
  ASSERT_EQ(object.members().size(), 1u);
  EXPECT_EQ(object.members()[0].first, "k\uFFFD");
  EXPECT_EQ(object.members()[0].second.text(), "\uFFFD");
}

TEST(JsonReader, RefusesWhatIsNotOneDocument) {
  struct Case {
    std::string in;
    std::string error;
  };
  // Offsets are 1-based, and at end of input they point one past the last byte, so " \n\t" reports
  // 4. A BOM, trailing commas, single quotes, leading zeros, a bare "1.", comments, NaN and a
  // second document are all refused.
  const Case cases[] = {
      {"", "JSON invalide à l'octet 1 : document vide"},
      {" \n\t", "JSON invalide à l'octet 4 : document vide"},
      {"\xEF\xBB\xBF{}", "JSON invalide à l'octet 1 : marque d'ordre des octets (BOM) interdite"},
      {"{\"a\":1,}", "JSON invalide à l'octet 8 : caractère inattendu \"}\""},
      {"[1,2,]", "JSON invalide à l'octet 6 : caractère inattendu \"]\""},
      {"{} x", "JSON invalide à l'octet 4 : données après la fin du document"},
      {"{}{}", "JSON invalide à l'octet 3 : données après la fin du document"},
      {"[1", "JSON invalide à l'octet 3 : fin inattendue du document"},
      {"\"abc", "JSON invalide à l'octet 5 : fin inattendue du document"},
      {"{'a':1}", "JSON invalide à l'octet 2 : caractère inattendu \"'\""},
      {"[01]", "JSON invalide à l'octet 3 : caractère inattendu \"1\""},
      {"[1.]", "JSON invalide à l'octet 4 : caractère inattendu \"]\""},
      {"[tru]", "JSON invalide à l'octet 5 : caractère inattendu \"]\""},
      {"// x\n{}", "JSON invalide à l'octet 1 : caractère inattendu \"/\""},
      {"[NaN]", "JSON invalide à l'octet 2 : caractère inattendu \"N\""},
  };
  for (const Case& c : cases) EXPECT_EQ(parseError(c.in), c.error) << c.in;
}

TEST(JsonReader, ErrorOffsetCountsOriginalBytes) {
  // Each invalid byte is rewritten before parsing; the offset still names
  // the byte of the document as it was given.
  EXPECT_EQ(parseError("[\"\xff\xff\xff\",x]"),
            "JSON invalide à l'octet 8 : caractère inattendu \"x\"");
  // The six-byte escape puts x at byte 11; after the five-byte 1e400 it sits at byte 8.
  EXPECT_EQ(parseError("[\"\\ud800\",x]"),
            "JSON invalide à l'octet 11 : caractère inattendu \"x\"");
  EXPECT_EQ(parseError("[1e400,x]"), "JSON invalide à l'octet 8 : caractère inattendu \"x\"");
  // Outside strings an invalid byte stays an error.
  EXPECT_EQ(parseError("[\xff]"), "JSON invalide à l'octet 2 : caractère inattendu \"\\xff\"");
}

TEST(JsonReader, StringsStayStrict) {
  // Only invalid UTF-8 and lone surrogates are forgiven. Raw control characters, including a line
  // feed, are errors. So are unknown escapes, bad hex digits even after a lone surrogate, and
  // input ending inside an escape.
  const std::string documents[] = {
      "\"a\x01\"",          // raw control character
      "\"a\nb\"",           // raw line feed
      R"("\x41")",          // unknown escape
      R"("\u12g4")",        // bad hex digit
      R"("\ud800\u12g4")",  // bad hex after a lone surrogate
      "\"\\",
  };
  for (const std::string& doc : documents) {
    EXPECT_FALSE(json::parse(doc).has_value()) << doc;
  }
}

TEST(JsonReader, DeepNestingIsRefusedWithoutCrashing) {
  // 512 nested arrays parse, and the 513th opening bracket is refused at its own offset, 513. Each
  // {"a": is five bytes, so the 513th object opens at byte 5 * 512 + 1 = 2561.
  std::string ok = std::string(512, '[') + std::string(512, ']');
  EXPECT_TRUE(json::parse(ok).has_value());
  std::string deep = std::string(513, '[') + std::string(513, ']');
  EXPECT_EQ(parseError(deep), "JSON invalide à l'octet 513 : imbrication de plus de 512 niveaux");
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_EQ(parseError(objects),
            "JSON invalide à l'octet 2561 : imbrication de plus de 512 niveaux");
  // Brackets inside strings do not count.
  EXPECT_TRUE(json::parse("[\"" + std::string(1000, '[') + "\"]").has_value());
}

TEST(JsonReadHelpers, Integers) {
  struct Case {
    std::string literal;
    int64_t min;
    int64_t max;
    std::optional<int64_t> want;  // nullopt: refused
  };
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // readInteger accepts only integer literals within [min, max]; "-0" reads as 0. Any fraction or
  // exponent is refused, even an integral 1.0 or 1e2, as are literals beyond int64.
  const Case cases[] = {
      {"161", 0, 65535, 161},
      {"0", 0, 65535, 0},
      {"65535", 0, 65535, 65535},
      {"-0", 0, 65535, 0},
      {"65536", 0, 65535, std::nullopt},
      {"-1", 0, 65535, std::nullopt},
      {"1.0", 0, 65535, std::nullopt},
      {"1e2", 0, 65535, std::nullopt},
      {"1E2", 0, 65535, std::nullopt},
      {"-3", kMin, kMax, -3},
      {"9223372036854775807", kMin, kMax, kMax},
      {"-9223372036854775808", kMin, kMax, kMin},
      {"9223372036854775808", kMin, kMax, std::nullopt},
      {"18446744073709551615", kMin, kMax, std::nullopt},
      {"1e400", kMin, kMax, std::nullopt},
  };
  for (const Case& c : cases) {
    json::Value v = parseOk(c.literal);
    // n starts at 7 so a refusal can be seen to leave the output untouched.
    int64_t n = 7;
    Status s = json::readInteger(v, c.min, c.max, &n);
    if (c.want) {
      EXPECT_TRUE(s.ok()) << c.literal << ": " << s.message();
      EXPECT_EQ(n, *c.want) << c.literal;
    } else {
      EXPECT_EQ(s.message(),
                "entier attendu entre " + std::to_string(c.min) + " et " + std::to_string(c.max))
          << c.literal;
      EXPECT_EQ(n, 7) << c.literal;
    }
  }
  int64_t n = 7;
  // A null Value succeeds without writing, so a null member keeps the earlier value. The string
  // "5" is not converted.
  EXPECT_TRUE(json::readInteger(json::Value(), 0, 10, &n).ok());
  EXPECT_EQ(n, 7);
  EXPECT_EQ(json::readInteger(json::Value::String("5"), 0, 10, &n).message(),
            "entier attendu entre 0 et 10");
  // readInt64 covers the full int64 range and has its own message. After the two failures, n still
  // holds kMin from the success before them.
  EXPECT_TRUE(json::readInt64(parseOk("-9223372036854775808"), &n).ok());
  EXPECT_EQ(n, kMin);
  EXPECT_EQ(json::readInt64(parseOk("9223372036854775808"), &n).message(),
            "entier signé de 64 bits attendu");
  EXPECT_EQ(json::readInt64(parseOk("true"), &n).message(), "entier signé de 64 bits attendu");
  EXPECT_EQ(n, kMin);
}

TEST(JsonReadHelpers, TextsAndBooleans) {
  // readString and readBool follow the same rule. Null keeps the old value, and a wrong kind
  // errors and keeps it. An empty string or false is written like any other value.
  std::string s = "kept";
  EXPECT_TRUE(json::readString(json::Value(), &s).ok());
  EXPECT_EQ(s, "kept");
  EXPECT_EQ(json::readString(json::Value::Integer(1), &s).message(), "texte attendu");
  EXPECT_EQ(s, "kept");
  EXPECT_TRUE(json::readString(json::Value::String(""), &s).ok());
  EXPECT_EQ(s, "");

  bool b = true;
  EXPECT_TRUE(json::readBool(json::Value(), &b).ok());
  EXPECT_TRUE(b);
  EXPECT_EQ(json::readBool(json::Value::String("false"), &b).message(), "booléen attendu");
  EXPECT_EQ(json::readBool(json::Value::Integer(0), &b).message(), "booléen attendu");
  EXPECT_TRUE(b);
  EXPECT_TRUE(json::readBool(json::Value::Bool(false), &b).ok());
  EXPECT_FALSE(b);
}

TEST(JsonReadHelpers, StringLists) {
  using List = std::optional<std::vector<std::string>>;
  // The list is replaced wholesale, and elements keep their spaces and empty entries. A non-string
  // element, a bare string, an object or a nested list fails and leaves the list as it was. null
  // resets the optional to empty, unlike the scalar helpers.
  List list = std::vector<std::string>{"old"};
  EXPECT_TRUE(json::readStringList(parseOk(R"(["a"," b ",""])"), &list).ok());
  EXPECT_EQ(list, (List{{"a", " b ", ""}}));
  EXPECT_TRUE(json::readStringList(parseOk("[]"), &list).ok());
  EXPECT_EQ(list, List{std::vector<std::string>{}});
  for (const char* wrong : {R"(["a",1])", R"(["a",null])", R"("a")", "{}", "[[\"a\"]]"}) {
    List kept = std::vector<std::string>{"kept"};
    EXPECT_EQ(json::readStringList(parseOk(wrong), &kept).message(), "liste de textes attendue")
        << wrong;
    EXPECT_EQ(kept, (List{{"kept"}})) << wrong;
  }
  EXPECT_TRUE(json::readStringList(parseOk("null"), &list).ok());
  EXPECT_FALSE(list.has_value());
}

TEST(JsonReadHelpers, KeysMatchUnderCaseFolding) {
  // Matching folds case beyond ASCII, as the Kelvin sign shows. Separators and trailing spaces
  // must still match exactly.
  EXPECT_TRUE(json::keyIs("server_url", "server_url"));
  EXPECT_TRUE(json::keyIs("SERVER_URL", "server_url"));
  EXPECT_TRUE(json::keyIs("Server_Url", "server_url"));
  EXPECT_TRUE(json::keyIs("\u212A", "k"));  // KELVIN SIGN folds to k
  EXPECT_FALSE(json::keyIs("server-url", "server_url"));
  EXPECT_FALSE(json::keyIs("server_url ", "server_url"));
}

TEST(JsonReadHelpers, MemberErrorNamesTheKey) {
  // The key is quoted and escaped as JSON ahead of the cause's message, and the cause stays
  // attached.
  Status cause = Status::Error("entier attendu entre 0 et 65535");
  Status s = json::memberError("port", cause);
  EXPECT_EQ(s.message(), "clé \"port\" : entier attendu entre 0 et 65535");
  ASSERT_NE(s.cause(), nullptr);
  EXPECT_EQ(s.cause()->message(), cause.message());
  EXPECT_EQ(json::memberError("a\"b", cause).message(),
            "clé \"a\\\"b\" : entier attendu entre 0 et 65535");
}

}  // namespace

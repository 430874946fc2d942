/*
 * Checks the command-line flag parser against tables of argument lists. Each case builds a fresh
 * FlagSet bound to a new Values, parses the list, and compares the bound fields, the leftover
 * arguments and the outcome. Parsing stops at the first non-flag word, at a lone "-" or after
 * "--", and every later word comes back in rest. Errors and help requests come back as an outcome
 * and a message. usage() is checked for names in order and quoted text defaults.
 */
#include "flags.h"

#include <gtest/gtest.h>

namespace {

// Fields the flags write into. config starts with a default, so a case can tell an untouched field
// from one set to an empty string, as "-config=" does.
struct Values {
  std::string config = "/opt/agent/config.json";
  std::string action;
  bool save = false;
};

// Binds the three flags to fields of *v, so v must outlive the returned FlagSet. Each case makes a
// fresh pair so no value carries over between cases.
FlagSet makeFlags(Values* v) {
  FlagSet flags("agent");
  flags.textFlag("config", &v->config, "chemin du fichier de configuration");
  flags.textFlag("action", &v->action, "setup | install");
  flags.boolFlag("save", &v->save, "scan : ajoute");
  return flags;
}

TEST(Flags, ParsesForms) {
  struct Case {
    std::vector<std::string> args;
    std::string config, action;
    bool save;
    std::vector<std::string> rest;
  };
  // A text flag takes the next argument even when it starts with a dash, as "-config -action"
  // shows. A boolean flag never consumes the next word; it takes a value only in the "=value"
  // form. A later occurrence overrides an earlier one, so "-save=false -save=T" ends true.
  const Case cases[] = {
      {{}, "/opt/agent/config.json", "", false, {}},
      {{"-config", "c.json", "once"}, "c.json", "", false, {"once"}},
      {{"--config=c.json", "--action", "scan"}, "c.json", "scan", false, {}},
      {{"-config", "-action"}, "-action", "", false, {}},
      {{"-config="}, "", "", false, {}},
      {{"-save", "scan"}, "/opt/agent/config.json", "", true, {"scan"}},
      {{"scan", "-save"}, "/opt/agent/config.json", "", false, {"scan", "-save"}},
      {{"-save=false", "-save=T"}, "/opt/agent/config.json", "", true, {}},
      {{"--", "-save"}, "/opt/agent/config.json", "", false, {"-save"}},
      {{"-", "-save"}, "/opt/agent/config.json", "", false, {"-", "-save"}},
      {{"-action", "install", "stop"}, "/opt/agent/config.json", "install", false, {"stop"}},
  };
  for (const Case& c : cases) {
    Values v;
    FlagSet flags = makeFlags(&v);
    FlagSet::Parsed parsed = flags.parse(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(parsed.outcome, FlagSet::Outcome::kParsed);
    EXPECT_EQ(v.config, c.config);
    EXPECT_EQ(v.action, c.action);
    EXPECT_EQ(v.save, c.save);
    EXPECT_EQ(parsed.rest, c.rest);
  }
}

TEST(Flags, RefusesWithTheClassicMessages) {
  struct Case {
    std::vector<std::string> args;
    FlagSet::Outcome outcome;
    std::string error;
  };
  using O = FlagSet::Outcome;
  // Messages are compared verbatim. An unknown flag is named with one dash even when given with
  // two. Three leading dashes or an empty name is bad syntax. A help flag before the first
  // non-flag word yields kHelp with an empty message, even after a valid flag.
  const Case cases[] = {
      {{"-nope"}, O::kError, "flag provided but not defined: -nope"},
      {{"--nope=1"}, O::kError, "flag provided but not defined: -nope"},
      {{"-config"}, O::kError, "flag needs an argument: -config"},
      {{"-save=oui"}, O::kError, "invalid boolean value \"oui\" for -save: parse error"},
      {{"-save="}, O::kError, "invalid boolean value \"\" for -save: parse error"},
      {{"---x"}, O::kError, "bad flag syntax: ---x"},
      {{"-=x"}, O::kError, "bad flag syntax: -=x"},
      {{"-h"}, O::kHelp, ""},
      {{"--help=1"}, O::kHelp, ""},
      {{"-config", "x", "-help"}, O::kHelp, ""},
  };
  for (const Case& c : cases) {
    Values v;
    FlagSet flags = makeFlags(&v);
    FlagSet::Parsed parsed = flags.parse(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(parsed.outcome, c.outcome);
    EXPECT_EQ(parsed.error, c.error);
  }
}

TEST(Flags, UsageListsFlagsInNameOrderWithTextDefaults) {
  Values v;
  v.config = "C:\\Orvane\\config \"x\".json";
  // The default shown is the field's value when the flags are made, here set before makeFlags,
  // with backslashes and quotes escaped. The boolean flag shows neither a type word nor a default.
  EXPECT_EQ(makeFlags(&v).usage(),
            "Usage of agent:\n"
            "  -action string\n"
            "    \tsetup | install\n"
            "  -config string\n"
            "    \tchemin du fichier de configuration (default \"C:\\\\Orvane\\\\config "
            "\\\"x\\\".json\")\n"
            "  -save\n"
            "    \tscan : ajoute\n");
}

}  // namespace

// The built agent run as a user would: statuses, error-stream lines, files made.
#include <gtest/gtest.h>

#include <regex>

#include "support/process.h"

namespace ts = testing_support;

namespace {

// Help text cut at the opening quote of the default configuration path, so the test does not
// depend on that path.
const char kUsage[] =
    "  -action string\n"
    "    \tsetup | install | uninstall | start | stop | run | once | scan\n"
    "  -config string\n"
    "    \tchemin du fichier de configuration (default \"";

// The timestamp "YYYY/MM/DD hh:mm:ss " is 19 characters plus a space, 20 bytes. It must be
// followed by exactly the message and one newline, so err holds that single line and nothing else.
bool isFatalLine(const std::string& err, const std::string& message) {
  static const std::regex stamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  return err.size() > 20 && std::regex_match(err.substr(0, 20), stamp) &&
         err.substr(20) == message + "\n";
}

TEST(Agent, StartUpCreatesConfigurationAndSpool) {
  ts::TempDir dir;
  // Startup runs before the action word is checked. A missing parent directory fails with 1.
  // Otherwise config.json is written as 0600 with a queue directory as 0700 beside it, and only
  // then does the unknown word "Install" yield 2.
  auto r = ts::runAgent({"-config", dir.file("sub/config.json"), "Install"});
  EXPECT_EQ(r.exit_code, 1);  // the directory of the configuration must exist
  EXPECT_TRUE(r.err.find("config : ") != std::string::npos) << r.err;

  r = ts::runAgent({"-config", dir.file("config.json"), "Install"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err,
            "action inconnue : Install\n"
            "actions : setup | install | uninstall | start | stop | run | once | scan\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ts::fileMode(dir.file("config.json")), 0600);
  EXPECT_EQ(ts::fileMode(dir.file("queue")), 0700);
  EXPECT_EQ(ts::listDir(dir.path()), (std::vector<std::string>{"config.json", "queue"}));
}

TEST(Agent, MalformedConfigurationIsFatalForEveryAction) {
  ts::TempDir dir;
  // Port 70000 is out of range. Loading fails before the action is looked at, even for an unknown
  // word. " config : " is expected right after the 19-character timestamp, and the file is neither
  // rewritten nor joined by a queue directory.
  ts::writeFile(dir.file("config.json"), "{\"snmp\": {\"port\": 70000}}");
  for (const char* word : {"uninstall", "stop", "nope"}) {
    auto r = ts::runAgent({"-config", dir.file("config.json"), word});
    EXPECT_EQ(r.exit_code, 1) << word;
    EXPECT_TRUE(r.err.find(" config : ") == 19 && r.err.find("snmp.port") != std::string::npos)
        << r.err;
  }
  EXPECT_EQ(ts::listDir(dir.path()), std::vector<std::string>{"config.json"});
  EXPECT_EQ(ts::readFile(dir.file("config.json")), "{\"snmp\": {\"port\": 70000}}");
}

TEST(Agent, CommandLineErrorsAndHelp) {
  ts::TempDir dir;
  // Help exits 0 and prints usage on the error stream, naming the program by its path. A bad flag
  // exits 2, starting with the parser's message.
  auto r = ts::runAgent({"-h"}, {.cwd = dir.path()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err.rfind("Usage of " + ts::agentPath() + ":\n", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(kUsage), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  -save\n    \tscan : ajoute les copieurs trouvés à config.printers\n"),
            std::string::npos);
  EXPECT_NE(r.err.find("  -subnet string\n    \tscan : CIDR à balayer (ex. 192.168.1.0/24) ; "
                       "défaut = interfaces locales\n"),
            std::string::npos);

  r = ts::runAgent({"--nope=1"}, {.cwd = dir.path()});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err.rfind("flag provided but not defined: -nope\nUsage of ", 0), 0u) << r.err;

  r = ts::runAgent({"-save=maybe"}, {.cwd = dir.path()});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err.rfind("invalid boolean value \"maybe\" for -save: parse error\n", 0), 0u);
  // Nothing was loaded or created before the command line was read.
  EXPECT_TRUE(ts::listDir(dir.path()).empty());
}

TEST(Agent, ActionWordComesFromTheFlagFirst) {
  ts::TempDir dir;
  std::string config = dir.file("config.json");
  // The -action flag wins over a positional word. After --, a word starting with a dash is taken
  // as the action.
  auto r = ts::runAgent({"-config", config, "-action", "bogus", "once"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err.rfind("action inconnue : bogus\n", 0), 0u);
  r = ts::runAgent({"-config", config, "--", "-bogus"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err.rfind("action inconnue : -bogus\n", 0), 0u);
}

TEST(Agent, UnwritableSpoolIsFatal) {
  ts::TempDir dir;
  // A plain file where the queue directory belongs makes mkdir fail. The failure is logged as a
  // fatal line with status 1.
  ts::writeFile(dir.file("queue"), "not a directory");
  auto r = ts::runAgent({"-config", dir.file("config.json"), "nope"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(isFatalLine(r.err, "file d'attente : mkdir " + dir.file("queue") + ": Not a directory"))
      << r.err;
}

}  // namespace

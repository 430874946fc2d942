// The service host on a system without the Windows service manager: the
// control actions against systemd, the console run, and the run under systemd,
// all through the built agent. The control actions run in a mount namespace
// whose /etc/systemd and /run/systemd are empty private directories, with a
// stand-in systemctl (tests/peers/fake-systemd) first in PATH.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "support/process.h"

namespace ts = testing_support;

namespace {

// This unit path lies inside the private tmpfs mounted over /etc/systemd, so installs never reach
// the host's real unit directory.
const std::string kUnit = "/etc/systemd/system/OrvaneCollecteur.service";

// Builds the expected fatal text of a failed control action: the action word, the fixed failure
// sentence with the service description, then the cause.
std::string failed(const std::string& word, const std::string& cause) {
  return word + " : Failed to " + word + " Orvane Pro — Collecteur SNMP: " + cause;
}

// The message of a fatal line, or "" when `err` is not exactly one.
std::string fatalMessage(const std::string& err) {
  // Matches only when err holds a single timestamped line with its newline; any extra line makes
  // regex_match fail, and the result is empty.
  static const std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ([^\n]*)\n)");
  std::smatch match;
  return std::regex_match(err, match, line) ? match[1].str() : "";
}

// Tries a throwaway unshare; the control tests skip when it fails, for instance without root.
bool canMakeMountNamespaces() {
  return ts::run({"unshare", "--mount", "--", "true"}, {.limit = std::chrono::seconds(10)})
             .exit_code == 0;
}

// Runs the agent once per step inside one private systemd, in order. Each step
// leaves <out>/<name>.rc, .out and .err; `after` is shell run at the end
// (it may copy the unit file to $OUT).
class PrivateSystemd {
 public:
  struct Step {
    std::string name;
    std::string args;  // shell words after "-config $CONFIG"
  };

  // Creates the config directory, named by the caller so tests can use awkward characters, plus
  // out and state; the config file itself is not created.
  explicit PrivateSystemd(std::string config_dir_name = "conf")
      : config_(dir_.path() + "/" + config_dir_name + "/config.json") {
    ts::run(
        {"mkdir", "-p", dir_.path() + "/" + config_dir_name, dir_.file("out"), dir_.file("state")});
  }

  // `booted`: whether /run/systemd/system exists. `path`: PATH for the agent.
  ts::RunResult run(const std::vector<Step>& steps, const std::string& after = "",
                    bool booted = true, const std::string& path = "") {
    // set -e covers only the mounts, so a failed mount stops the script before any step. It is
    // then turned off so that a failing agent step does not stop the later steps or the `after`
    // commands.
    std::string script =
        "set -e\n"
        "mount -t tmpfs none /etc/systemd\n"
        "mkdir /etc/systemd/system\n"
        "mount -t tmpfs none /run/systemd\n";
    // Without /run/systemd/system, the agent must report a system not booted with systemd.
    if (booted) script += "mkdir /run/systemd/system\n";
    script += "set +e\n";
    for (const Step& step : steps) {
      // args are pasted in as raw shell words, so callers quote them themselves; $CONFIG is quoted
      // here, which keeps the awkward directory name intact.
      script += "env PATH=\"$AGENT_PATH\" \"$AGENT\" -config \"$CONFIG\" " + step.args +
                " >\"$OUT/" + step.name + ".out\" 2>\"$OUT/" + step.name + ".err\"\n";
      // $? is the agent's status, since the redirections belong to the same command.
      script += "echo $? >\"$OUT/" + step.name + ".rc\"\n";
    }
    script += after;
    // Putting the test's systemctl directory first in PATH makes it shadow any other systemctl.
    std::string fake_path = ts::sourceDir() + "/tests/peers/fake-systemd:" + std::getenv("PATH");
    return ts::run({"unshare", "--mount", "--", "sh", "-c", script},
                   {.env = {{"AGENT", ts::agentPath()},
                            {"AGENT_PATH", path.empty() ? fake_path : path},
                            {"CONFIG", config_},
                            {"OUT", dir_.file("out")},
                            {"FAKE_SYSTEMCTL_STATE", dir_.file("state")}},
                    .limit = std::chrono::seconds(120)});
  }

  // Each accessor reads a file left by a step; rc parses the status echoed after it.
  int rc(const std::string& step) const { return std::stoi(ts::readFile(out(step + ".rc"))); }
  std::string stdOut(const std::string& step) const { return ts::readFile(out(step + ".out")); }
  std::string fatal(const std::string& step) const {
    return fatalMessage(ts::readFile(out(step + ".err")));
  }
  std::string out(const std::string& name) const { return dir_.file("out/" + name); }
  std::string state(const std::string& name) const { return dir_.file("state/" + name); }
  // Splits the call log into one entry per line for an exact, ordered comparison.
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::string all = ts::readFile(state("calls"));
    for (size_t at = 0; at < all.size();) {
      size_t end = all.find('\n', at);
      lines.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }
  const std::string& config() const { return config_; }

 private:
  ts::TempDir dir_;
  std::string config_;
};

class ServiceControl : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every control test needs a mount namespace, so the whole fixture skips when one cannot be
    // made.
    if (!canMakeMountNamespaces()) GTEST_SKIP() << "needs root and mount namespaces";
  }
};

TEST_F(ServiceControl, InstallWritesAnEnabledUnitWithTheArgumentsQuotedForSystemd) {
  // A configuration path as awkward as a user can make it.
  PrivateSystemd systemd("l'été\t$HOME %i \"q\" \\b");
  // Installs twice in one private systemd; the unit file is copied out before the namespace and
  // its tmpfs go away.
  auto r = systemd.run({{"install", "install"}, {"again", "install"}},
                       "cp " + kUnit + " \"$OUT/unit\"\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(systemd.rc("install"), 0);
  EXPECT_EQ(systemd.stdOut("install"), "install : OK\n");

  // Everything before the awkward directory name, used to build the expected ExecStart line.
  std::string config_dir = systemd.config().substr(0, systemd.config().find("/l'été"));
  EXPECT_EQ(ts::readFile(systemd.out("unit")),
            "[Unit]\n"
            "Description=Orvane Pro — Collecteur SNMP\n"
            "\n"
            "[Service]\n"
            "ExecStart=\"" +
                ts::agentPath() + "\" \"-config\" \"" + config_dir +
                R"(/l'été\x09$$HOME %%i \"q\" \\b/config.json" "-action" "run")"
                "\n"
                "\n"
                "[Install]\n"
                "WantedBy=multi-user.target\n");
  EXPECT_EQ(ts::fileMode(systemd.out("unit")), 0644);

  EXPECT_EQ(systemd.rc("again"), 1);
  EXPECT_EQ(systemd.fatal("again"), failed("install", "service OrvaneCollecteur already exists"));
  EXPECT_EQ(systemd.stdOut("again"), "");
  // The refused second install calls systemctl not at all, so the log holds only the first
  // install's daemon-reload and enable.
  EXPECT_EQ(systemd.calls(),
            (std::vector<std::string>{"daemon-reload", "enable OrvaneCollecteur.service"}));
}

TEST_F(ServiceControl, StartStopRestartAndUninstall) {
  PrivateSystemd systemd;
  auto r = systemd.run({{"install", "install"},
                        {"stop_idle", "stop"},
                        {"restart_idle", "restart"},
                        {"start", "start"},
                        {"stop", "stop"},
                        {"start2", "start"},
                        {"restart", "-action restart"},
                        {"uninstall", "uninstall"},
                        {"uninstall_again", "uninstall"},
                        {"start_absent", "start"},
                        {"stop_absent", "stop"}},
                       "ls /etc/systemd/system >\"$OUT/units\"\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;

  for (const char* step : {"install", "start", "stop", "start2", "restart", "uninstall"}) {
    EXPECT_EQ(systemd.rc(step), 0) << step;
  }
  EXPECT_EQ(systemd.stdOut("stop"), "stop : OK\n");
  EXPECT_EQ(systemd.stdOut("restart"), "restart : OK\n");
  EXPECT_EQ(systemd.stdOut("uninstall"), "uninstall : OK\n");

  // Stopping a stopped service is refused, and restart then starts nothing.
  EXPECT_EQ(systemd.rc("stop_idle"), 1);
  EXPECT_EQ(systemd.fatal("stop_idle"), failed("stop", "le service n'a pas été démarré"));
  // A refused restart reports under its own word, restart, with the same cause as stop.
  EXPECT_EQ(systemd.fatal("restart_idle"), failed("restart", "le service n'a pas été démarré"));

  EXPECT_EQ(systemd.rc("uninstall_again"), 1);
  EXPECT_EQ(systemd.fatal("uninstall_again"),
            failed("uninstall", "service OrvaneCollecteur is not installed"));
  EXPECT_EQ(systemd.fatal("start_absent"),
            failed("start", "service OrvaneCollecteur is not installed"));
  EXPECT_EQ(systemd.fatal("stop_absent"),
            failed("stop", "service OrvaneCollecteur is not installed"));
  // After uninstall the private unit directory is empty.
  EXPECT_EQ(ts::readFile(systemd.out("units")), "");

  const std::string unit = "OrvaneCollecteur.service";
  // Each stop first asks for ActiveState and, on an idle unit, is refused with no stop call. After
  // stop --no-block it asks again until the state settles, four times in this log. restart is that
  // stop sequence followed by start --no-block, and uninstall is disable then daemon-reload.
  const std::string query = "show --property=ActiveState --value " + unit;
  // stop and restart wait until the unit has left "deactivating".
  EXPECT_EQ(systemd.calls(), (std::vector<std::string>{"daemon-reload",
                                                       "enable " + unit,            // install
                                                       query,                       // stop_idle
                                                       query,                       // restart_idle
                                                       "start --no-block " + unit,  // start
                                                       query,
                                                       "stop --no-block " + unit,
                                                       query,
                                                       query,
                                                       query,
                                                       query,                       // stop
                                                       "start --no-block " + unit,  // start2
                                                       query,
                                                       "stop --no-block " + unit,
                                                       query,
                                                       query,
                                                       query,
                                                       query,                       // restart
                                                       "start --no-block " + unit,  //
                                                       "disable " + unit,
                                                       "daemon-reload"}));  // uninstall
}

TEST_F(ServiceControl, FailuresOfSystemd) {
  struct Case {
    const char* name;
    bool booted;
    bool systemctl_in_path;
    const char* refusal;  // what the fake systemctl says when refusing "enable"
    std::string cause;
  };
  // The install failures: systemd not booted, no systemctl on PATH, and an enable refusal whose
  // two lines are joined with a space and lose their trailing newline.
  const Case cases[] = {
      {"not booted with systemd", false, true, nullptr,
       "systemd absent : ce système n'a pas démarré avec systemd (/run/systemd/system manque)"},
      {"no systemctl", true, false, nullptr, "systemd absent : systemctl introuvable dans PATH"},
      {"enable refused", true, true, "Failed to enable unit: Access denied\nsecond line\n",
       "systemctl enable : Failed to enable unit: Access denied second line"},
  };
  for (const Case& c : cases) {
    PrivateSystemd systemd;
    // The refusal text goes into the state directory before the run, where the systemctl reads it
    // when asked to enable.
    if (c.refusal != nullptr) ts::writeFile(systemd.state("refuse-enable"), c.refusal);
    auto r = systemd.run({{"install", "install"}}, "ls /etc/systemd/system >\"$OUT/units\"\n",
                         c.booted, c.systemctl_in_path ? "" : "/nonexistent");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(systemd.rc("install"), 1) << c.name;
    EXPECT_EQ(systemd.fatal("install"), failed("install", c.cause)) << c.name;
    // A unit that could not be enabled is taken away again.
    EXPECT_EQ(ts::readFile(systemd.out("units")), "") << c.name;
  }
}

// The configuration of an agent that cannot enrol: its loop logs one line and
// ends, with no network at all.
std::string idleConfig(const ts::TempDir& dir) {
  ts::writeFile(dir.file("config.json"), "{}");
  return dir.file("config.json");
}

const char kIdle[] =
    "aucun token et aucun code d'enrôlement : éditez config.json puis redémarrez le service";

TEST(ServiceHost, UnderSystemdMessagesGoToTheJournalAndNoActionWordMeansRun) {
  ts::TempDir dir;
  std::string config = idleConfig(dir);
  // When JOURNAL_STREAM names the device and inode of stderr, lines carry syslog priority prefixes
  // such as <6>. When stderr is another file, the console form "I: hh:mm:ss" is used even though
  // both variables are set.
  for (bool journal_is_stderr : {true, false}) {
    std::string journal = dir.file("journal");
    std::string err = dir.file("err");
    ts::writeFile(journal, "");
    ts::writeFile(err, "");
    // stat prints the journal file's device:inode, the form JOURNAL_STREAM holds; pop_back drops
    // stat's trailing newline.
    std::string stream = ts::run({"stat", "-c", "%d:%i", journal}).out;
    stream.pop_back();
    // A terminal opened from a desktop service inherits both variables, but
    // its error stream is not the journal's.
    std::vector<std::string> argv = {ts::agentPath(), "-config", config};
    // With stderr as the journal no action word is given, so the default action must be run; the
    // other pass names run explicitly.
    if (!journal_is_stderr) argv.push_back("run");
    ts::Child agent(argv,
                    {.env = {{"INVOCATION_ID", "0123456789abcdef"}, {"JOURNAL_STREAM", stream}}},
                    journal_is_stderr ? journal : err);
    std::string written = journal_is_stderr ? journal : err;
    // Waits for two lines: the idle message, then a second line that is checked below as a fatal
    // line with the same message.
    ASSERT_TRUE(ts::waitUntil([&] {
      std::string lines = ts::readFile(written);
      return std::count(lines.begin(), lines.end(), '\n') == 2;
    })) << ts::readFile(written);
    // Stopping with SIGTERM must still give exit status 0.
    EXPECT_EQ(agent.stop(SIGTERM), 0);
    std::string lines = ts::readFile(written);
    std::string first = lines.substr(0, lines.find('\n') + 1);
    if (journal_is_stderr) {
      EXPECT_EQ(first, "<6>" + std::string(kIdle) + "\n");
    } else {
      EXPECT_TRUE(std::regex_match(first, std::regex("I: \\d{2}:\\d{2}:\\d{2} .*\n"))) << first;
    }
    // What follows the first line must be exactly one timestamped fatal line repeating the idle
    // message, in both modes.
    EXPECT_EQ(fatalMessage(lines.substr(first.size())), kIdle) << lines;
  }
}

TEST(ServiceHost, ConsoleRunEndsWithStatusZeroOnSigintAndSigterm) {
  // Each signal gets a fresh directory and agent, and must end the console run with status 0.
  for (int sig : {SIGINT, SIGTERM}) {
    ts::TempDir dir;
    std::string config = idleConfig(dir);
    ts::Child agent({ts::agentPath(), "-config", config, "run"}, {}, dir.file("err"));
    // Waits until the idle message is written, so the signal arrives after the loop has logged.
    ASSERT_TRUE(ts::waitUntil(
        [&] { return ts::readFile(dir.file("err")).find(kIdle) != std::string::npos; }));
    EXPECT_EQ(agent.stop(sig), 0) << sig;
    std::string err = ts::readFile(dir.file("err"));
    static const std::regex console(R"(I: \d{2}:\d{2}:\d{2} ([^\n]*)\n)");
    std::smatch match;
    std::string first = err.substr(0, err.find('\n') + 1);
    ASSERT_TRUE(std::regex_match(first, match, console)) << err;
    EXPECT_EQ(match[1].str(), kIdle);
    EXPECT_EQ(fatalMessage(err.substr(first.size())), kIdle) << err;
  }
}

}  // namespace

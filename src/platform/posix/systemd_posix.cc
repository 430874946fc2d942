/*
 * Manages a systemd service unit for this program by writing a unit file under /etc/systemd/system
 * and running systemctl as a child process. controlSystemdUnit first checks that the machine
 * booted with systemd, then passes the word to a SystemdUnit. Each SystemdUnit step goes through
 * runSystemctl, which spawns systemctl with one pipe for its combined output, a time limit and a
 * ChildProcess guard. systemctl() turns a non-zero exit into an error holding systemctl's own
 * words on one line, and stop polls ActiveState until the unit is inactive or failed.
 */
#include "platform/posix/systemd_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/posix/posix_error.h"
#include "platform/posix/unique_fd.h"
#include "platform/system.h"

extern char** environ;

namespace platform {
namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kUnitDirectory = "/etc/systemd/system";
// sd_booted() looks for the same directory.
constexpr const char* kBootedBySystemdMark = "/run/systemd/system";
constexpr milliseconds kSystemctlLimit{30000};
// Windows' default service kill timeout and the margin its service host adds.
constexpr milliseconds kStopWaitLimit{20100};
constexpr milliseconds kStopPollInterval{50};

// A child process that is killed and reaped if it is still there when the
// owner goes away.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child that was never reaped is killed outright, so an early return from runSystemctl leaves
  // neither a running systemctl nor a zombie.
  ~ChildProcess() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGKILL);
    wait();
  }

  // The wait status.
  int wait() {
    int status = 0;
    // Retries only when a signal interrupts waitpid; setting pid_ to -1 afterwards stops the
    // destructor from killing or waiting again.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_;
};

struct CommandOutcome {
  int exit_code = -1;  // -1 when ended by a signal
  std::string output;  // standard output and error stream together
};

// Flattens text for error messages: newlines, returns and tabs become spaces, then outer spaces
// are cut, so "Failed.\n" gives "Failed."; all-whitespace text gives "".
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(' ');
  return text.substr(begin, end - begin + 1);
}

// Runs systemctl with `args`, never through a shell, within kSystemctlLimit.
Result<CommandOutcome> runSystemctl(const std::vector<std::string>& args) {
  int pipe_fds[2];
  // O_CLOEXEC keeps both ends out of systemctl, except where dup2 places the writer on descriptors
  // 1 and 2, which survive exec.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return posixError("pipe", errno);
  UniqueFd reader(pipe_fds[0]);
  UniqueFd writer(pipe_fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Both streams share one pipe, so a failure message is captured whichever stream systemctl
  // writes it to.
  posix_spawn_file_actions_adddup2(&actions, writer.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, writer.get(), 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The service host keeps SIGINT and SIGTERM blocked; systemctl must not inherit that.
  sigset_t no_signals;
  sigemptyset(&no_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv = {"systemctl"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  pid_t pid = -1;
  int spawned = ::posix_spawnp(&pid, "systemctl", &actions, &attributes, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // After searching PATH, posix_spawnp reports a missing program as ENOENT; that case gets a plain
  // systemd-absent error.
  if (spawned == ENOENT) return Status::Error("systemd absent : systemctl introuvable dans PATH");
  if (spawned != 0) return posixError("systemctl", spawned);
  ChildProcess child(pid);
  // The parent must drop its write end, or read would never see end-of-file after systemctl exits.
  writer.reset();

  CommandOutcome outcome;
  auto deadline = SteadyClock::now() + kSystemctlLimit;
  for (;;) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now());
    // Checked before each poll, so a poll that timed out lands here on the next pass; returning
    // destroys child, which kills systemctl.
    if (left.count() <= 0) {
      return Status::Error("systemctl " + args.front() + " : pas de réponse en " +
                           std::to_string(kSystemctlLimit.count() / 1000) + " s");
    }
    pollfd readable = {reader.get(), POLLIN, 0};
    int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return posixError("poll", errno);
    // Zero means a timeout and EINTR means a signal; both go back to the deadline check.
    if (ready <= 0) continue;
    char buffer[4096];
    ssize_t n = ::read(reader.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End-of-file comes once systemctl and anything that inherited its output have closed the
    // pipe; other read errors also end reading.
    if (n <= 0) break;
    outcome.output.append(buffer, static_cast<size_t>(n));
  }
  int status = child.wait();
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// Runs systemctl and gives its output; a non-zero exit is an error showing
// what systemctl said, on one line.
Result<std::string> systemctl(const std::vector<std::string>& args) {
  Result<CommandOutcome> ran = runSystemctl(args);
  if (!ran) return ran.error();
  if (ran->exit_code == 0) return std::move(ran->output);
  std::string said = oneLine(ran->output);
  if (said.empty()) said = "code de sortie " + std::to_string(ran->exit_code);
  return Status::Error("systemctl " + args.front() + " : " + said);
}

Status systemctlStatus(const std::vector<std::string>& args) { return systemctl(args).status(); }

bool pathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

Status requireSystemd() {
  struct stat st;
  if (::stat(kBootedBySystemdMark, &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Status::Error(std::string("systemd absent : ce système n'a pas démarré avec systemd (") +
                         kBootedBySystemdMark + " manque)");
  }
  return Status();
}

// Double quotes always; inside them systemd reads C escapes, expands
// specifiers after "%" and variables after "$".
std::string quoteExecArgument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      quoted += '\\';
      quoted += c;
    } else if (c == '$' || c == '%') {
      quoted += c;
      quoted += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\x%02x", byte);
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

// Only % is doubled, so a description "50% off" is written as "50%% off"; $ is left as is.
std::string escapeSpecifiers(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    escaped += c;
    if (c == '%') escaped += c;
  }
  return escaped;
}

std::string unitFileText(const ServiceDefinition& definition, const std::string& program_path) {
  // The program path and then each argument, each quoted and separated by one space: /opt/p with
  // argument run gives "/opt/p" "run".
  std::string exec_start = quoteExecArgument(program_path);
  for (const std::string& argument : definition.arguments) {
    exec_start += ' ';
    exec_start += quoteExecArgument(argument);
  }
  return "[Unit]\n"
         "Description=" +
         escapeSpecifiers(definition.display_name) +
         "\n"
         "\n"
         "[Service]\n"
         "ExecStart=" +
         exec_start +
         "\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

Result<std::string> activeState(const std::string& unit) {
  // --value prints the bare state, e.g. "active" and a newline, without the property name; oneLine
  // drops the newline.
  Result<std::string> shown = systemctl({"show", "--property=ActiveState", "--value", unit});
  if (!shown) return shown.error();
  return oneLine(*shown);
}

bool isStopped(const std::string& active_state) {
  return active_state == "inactive" || active_state == "failed";
}

class SystemdUnit {
 public:
  // definition_ is a reference, so the definition must outlive the unit; the unit is
  // "<name>.service" in kUnitDirectory.
  explicit SystemdUnit(const ServiceDefinition& definition)
      : definition_(definition),
        unit_(definition.name + ".service"),
        path_(joinPath(kUnitDirectory, unit_)) {}

  Status install() {
    if (pathExists(path_)) return Status::Error("service " + definition_.name + " already exists");
    Result<std::string> program_path = executablePath();
    if (!program_path) return program_path.error();
    // Readable by all: systemd warns about unit files that are not.
    Status written = FileSystem::Default()->writeFile(
        path_, unitFileText(definition_, *program_path), 0644, /*durable=*/true);
    if (!written.ok()) return written;
    // daemon-reload must come first so systemd sees the new file; enable links the unit into
    // multi-user.target without starting it.
    Status enabled = systemctlStatus({"daemon-reload"});
    if (enabled.ok()) enabled = systemctlStatus({"enable", unit_});
    // On failure the file is removed and systemd reloaded again; both results are ignored, so the
    // first systemctl error is what gets returned.
    if (!enabled.ok()) {
      static_cast<void>(FileSystem::Default()->remove(path_));
      static_cast<void>(systemctlStatus({"daemon-reload"}));
    }
    return enabled;
  }

  Status uninstall() {
    if (Status installed = requireInstalled(); !installed.ok()) return installed;
    // Like a deleted Windows service, a running unit goes on until it stops.
    if (Status disabled = systemctlStatus({"disable", unit_}); !disabled.ok()) return disabled;
    if (Status removed = FileSystem::Default()->remove(path_); !removed.ok()) return removed;
    return systemctlStatus({"daemon-reload"});
  }

  Status start() {
    if (Status installed = requireInstalled(); !installed.ok()) return installed;
    return systemctlStatus({"start", "--no-block", unit_});
  }

  Status stop() {
    if (Status installed = requireInstalled(); !installed.ok()) return installed;
    Result<std::string> state = activeState(unit_);
    if (!state) return state.error();
    // A unit that is already inactive or failed makes stop fail, and therefore restart too.
    if (isStopped(*state)) return Status::Error("le service n'a pas été démarré");
    if (Status asked = systemctlStatus({"stop", "--no-block", unit_}); !asked.ok()) return asked;
    auto deadline = SteadyClock::now() + kStopWaitLimit;
    // Checks every 50 ms for up to 20.1 s, about 400 systemctl runs; a failing check ends the wait
    // with its error.
    while (SteadyClock::now() < deadline) {
      state = activeState(unit_);
      if (!state) return state.error();
      if (isStopped(*state)) return Status();
      std::this_thread::sleep_for(kStopPollInterval);
    }
    // As on Windows, a service slow to stop does not make the action fail.
    return Status();
  }

  Status restart() {
    if (Status stopped = stop(); !stopped.ok()) return stopped;
    return systemctlStatus({"start", "--no-block", unit_});
  }

 private:
  Status requireInstalled() {
    if (pathExists(path_)) return Status();
    return Status::Error("service " + definition_.name + " is not installed");
  }

  const ServiceDefinition& definition_;
  std::string unit_;
  std::string path_;
};

}  // namespace

Status controlSystemdUnit(const ServiceDefinition& definition, std::string_view word) {
  // The systemd check comes first, so without systemd even an unknown word reports systemd absent.
  if (Status present = requireSystemd(); !present.ok()) return present;
  SystemdUnit unit(definition);
  if (word == "install") return unit.install();
  if (word == "uninstall") return unit.uninstall();
  if (word == "start") return unit.start();
  if (word == "stop") return unit.stop();
  if (word == "restart") return unit.restart();
  return Status::Error("action de service inconnue : " + std::string(word));
}

}  // namespace platform

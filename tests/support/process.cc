/*
 * Starts programs with posix_spawnp, each in its own process group, so a signal sent to the
 * negative pid also reaches the program's descendants. run() drives a child to its end: a poll
 * loop under a time limit feeds its stdin and collects its stdout and stderr. Child holds a
 * long-running process whose output goes to a log file, and stops it on destruction. The other
 * helpers cover temporary directories, loopback ports, polling, and file reads and writes for
 * tests.
 */
#include "support/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// Inherited entries come first, minus any whose name appears in extra, followed by extra's entries
// in key order, so an extra value always replaces the inherited one. An entry without '=' counts
// its whole text as its name.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (extra.count(name) == 0) env.push_back(entry);
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

// The result points into the buffers of strings, so strings must outlive it and must not change
// size; the trailing nullptr ends the array as exec expects.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// The dup2 copies on descriptors 0, 1 and 2 lack O_CLOEXEC, so they survive exec, while the pipe
// originals, opened with O_CLOEXEC, close.
pid_t spawn(const std::vector<std::string>& argv, const RunOptions& options, int in_fd, int out_fd,
            int err_fd, const std::vector<int>& close_fds) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  for (int fd : close_fds) posix_spawn_file_actions_addclose(&actions, fd);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that a stop reaches its children too.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  // Group 0 makes the child's group id equal to its own pid, which kill(-pid, ...) then targets.
  posix_spawnattr_setpgroup(&attr, 0);
  // With an empty mask, the child starts with no blocked signals, whatever the caller had blocked.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // args and env must stay alive until posix_spawnp returns, because arg_ptrs and env_ptrs point
  // into them.
  std::vector<std::string> args = argv;
  std::vector<std::string> env = mergedEnvironment(options.env);
  auto arg_ptrs = pointers(args);
  auto env_ptrs = pointers(env);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0].c_str(), &actions, &attr, arg_ptrs.data(), env_ptrs.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns an error number rather than setting errno, hence strerror(rc).
  if (rc != 0) throw std::runtime_error("spawn " + args[0] + ": " + std::strerror(rc));
  return pid;
}

// A child ended by a signal, such as SIGKILL, yields -1.
int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

// Reads stdout and stderr while writing stdin, so a child blocked on a full pipe cannot deadlock
// against the parent. The loop ends only when both output pipes report end of file, which needs
// every process holding their write ends to close them.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  pid_t pid = spawn(argv, options, in[0], out[1], err[1], {});
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Ignoring SIGPIPE makes a write to a child that closed its stdin fail with EPIPE instead of
  // killing the test process; the setting stays for the whole process afterwards.
  signal(SIGPIPE, SIG_IGN);
  std::string input = options.input;
  size_t written = 0;
  // Empty input closes stdin at once, so the child sees end of file. Otherwise, non-blocking
  // writes send as much as the pipe takes on each pass.
  if (input.empty()) {
    close(in[1]);
    in[1] = -1;
  } else {
    fcntl(in[1], F_SETFL, O_NONBLOCK);
  }
  RunResult result;
  auto deadline = Clock::now() + options.limit;
  bool out_open = true, err_open = true, killed = false;
  while (out_open || err_open) {
    pollfd fds[3] = {{out_open ? out[0] : -1, POLLIN, 0},
                     {err_open ? err[0] : -1, POLLIN, 0},
                     {in[1], POLLOUT, 0}};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // At the limit, the whole group gets SIGKILL once, and reading goes on for 5 more seconds to
    // drain what was already written.
    if (left.count() <= 0) {
      if (!killed) kill(-pid, SIGKILL);
      killed = true;
      deadline = Clock::now() + std::chrono::seconds(5);
      continue;
    }
    // poll ignores a descriptor of -1, and the 200 ms cap brings the loop back to check the
    // deadline.
    poll(fds, 3, static_cast<int>(std::min<long>(left.count(), 200)));
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      // A read of 0 (end of file) or an error marks that stream closed.
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        (i == 0 ? out_open : err_open) = false;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      }
    }
    if (in[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(in[1], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // A failed write or the last byte closes stdin, so the child gets end of file.
      if (n < 0 || written == input.size()) {
        close(in[1]);
        in[1] = -1;
      }
    }
  }
  if (in[1] >= 0) close(in[1]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A run stopped at the limit reports -1, even if the child exited on its own.
  result.exit_code = killed ? -1 : exitCodeOf(status);
  return result;
}

std::string agentPath() { return ORVANE_BINARY; }
std::string sourceDir() { return ORVANE_SOURCE_DIR; }

RunResult runAgent(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> argv = {agentPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, options);
}

// stdin is /dev/null, and stdout and stderr both append to log_path, or go to /dev/null when
// log_path is empty; the parent closes its copies once the child is spawned.
Child::Child(const std::vector<std::string>& argv, const RunOptions& options,
             const std::string& log_path) {
  int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int log = open(log_path.empty() ? "/dev/null" : log_path.c_str(),
                 O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  pid_ = spawn(argv, options, null_in, log, log, {});
  close(null_in);
  close(log);
}

// status_ caches the reaped status, so waitpid is never called again on a pid already reaped.
bool Child::running() {
  if (status_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = status;
    return false;
  }
  return true;
}

// Signals the whole group and polls every 10 ms up to limit; if the child still runs, sends
// SIGKILL, waits and returns -1. A child that already finished returns its exit code, which is -1
// when a signal ended it.
int Child::stop(int sig, std::chrono::milliseconds limit) {
  if (running()) {
    kill(-pid_, sig);
    auto deadline = Clock::now() + limit;
    while (running() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (running()) {
      kill(-pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      status_ = status;
      return -1;
    }
  }
  return exitCodeOf(*status_);
}

Child::~Child() { stop(SIGTERM); }

// mkdtemp replaces the XXXXXX in place and creates the directory with owner-only permissions; an
// unset or empty TMPDIR falls back to /tmp.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvane-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

// Removes the whole tree, including anything a test left inside.
TempDir::~TempDir() { run({"rm", "-rf", path_}); }

namespace {
// Binding port 0 lets the kernel pick an unused loopback port, which getsockname reads back before
// the socket is closed.
int freePort(int type) {
  int fd = socket(AF_INET, type, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}
}  // namespace

int freeUdpPort() { return freePort(SOCK_DGRAM); }
int freeTcpPort() { return freePort(SOCK_STREAM); }

bool tcpPortOpen(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool open = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return open;
}

// Checks once more after the deadline, so a condition met during the last sleep still counts.
bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ready();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// mode applies only when the file is created; an existing file keeps its mode and is truncated.
void writeFile(const std::string& path, const std::string& content, unsigned mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("open " + path);
  if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
    throw std::runtime_error("write " + path);
  close(fd);
}

// Returns the permission bits plus setuid, setgid and sticky, or -1 when stat fails, for example
// on a missing path.
int fileMode(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return st.st_mode & 07777;
}

// Returns names sorted, without "." and ".."; a directory that cannot be opened gives an empty
// list.
std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testing_support

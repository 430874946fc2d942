#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace testing_support {

// What a finished command gave.
struct RunResult {
  int exit_code = -1;  // -1 when killed by a signal or by the time limit
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string cwd;                          // empty: the test's own
  std::map<std::string, std::string> env;   // added to (or replacing in) the test's environment
  std::string input;                        // fed on standard input, then closed
  std::chrono::milliseconds limit{60000};   // killed beyond it
};

// Runs a program to its end (bounded by options.limit), capturing both streams.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// The built agent, run as a user would.
RunResult runAgent(const std::vector<std::string>& args, const RunOptions& options = {});
std::string agentPath();
std::string sourceDir();

// A background process (a test peer). Killed with SIGTERM, then SIGKILL, on destruction.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const RunOptions& options = {},
        const std::string& log_path = "");
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();
  pid_t pid() const { return pid_; }
  bool running();
  // Sends `sig` and waits (bounded) for the end; the exit code, or -1.
  int stop(int sig, std::chrono::milliseconds limit = std::chrono::milliseconds(10000));

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// A fresh directory under the system's temporary directory, removed with its content.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A loopback port that was free a moment ago.
int freeUdpPort();
int freeTcpPort();
// Polls until `ready` holds or `limit` passes.
bool waitUntil(const std::function<bool()>& ready,
               std::chrono::milliseconds limit = std::chrono::milliseconds(15000));
// True when something listens on 127.0.0.1:port (TCP).
bool tcpPortOpen(int port);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content, unsigned mode = 0600);
// Permission bits of a path, or -1.
int fileMode(const std::string& path);
std::vector<std::string> listDir(const std::string& dir);

}  // namespace testing_support

#include <errno.h>
#include <inttypes.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "platform/posix/posix_error.h"
#include "platform/posix/systemd_posix.h"
#include "platform/service_host.h"
#include "platform/system.h"

namespace platform {
namespace {

void writeLine(const std::string& line) { fwrite(line.data(), 1, line.size(), stderr); }

// "I: hh:mm:ss message" on the error stream.
class ConsoleSink final : public MessageSink {
 public:
  Status info(std::string_view message) override {
    LocalTime t = toLocalTime(wallClockNanos());
    char stamp[16];
    snprintf(stamp, sizeof stamp, "I: %02d:%02d:%02d ", t.hour, t.minute, t.second);
    std::string line = stamp;
    line.append(message);
    line += '\n';
    writeLine(line);
    return Status();
  }
};

// The journal reads the priority from the "<n>" in front of each line of a
// service's error stream; 6 is information.
class JournalSink final : public MessageSink {
 public:
  Status info(std::string_view message) override {
    std::string line = "<6>";
    line.append(message);
    line += '\n';
    writeLine(line);
    return Status();
  }
};

// systemd names the error stream it connected to the journal in JOURNAL_STREAM
// ("device:inode") and gives each service run an INVOCATION_ID. A shell
// opened from a desktop service inherits both, but its error stream is a
// terminal, not that stream.
bool startedBySystemd() {
  const char* invocation = getenv("INVOCATION_ID");
  const char* journal_stream = getenv("JOURNAL_STREAM");
  if (invocation == nullptr || *invocation == '\0' || journal_stream == nullptr) return false;
  uintmax_t device = 0, inode = 0;
  char trailing = 0;
  if (sscanf(journal_stream, "%" SCNuMAX ":%" SCNuMAX "%c", &device, &inode, &trailing) != 2) {
    return false;
  }
  struct stat error_stream;
  if (fstat(2, &error_stream) != 0) return false;
  return static_cast<uintmax_t>(error_stream.st_dev) == device &&
         static_cast<uintmax_t>(error_stream.st_ino) == inode;
}

class PosixServiceHost final : public ServiceHost {
 public:
  PosixServiceHost(ServiceDefinition definition, ServiceProgram* program)
      : definition_(std::move(definition)), program_(program) {}

  Result<MessageSink*> messageSink() override {
    if (isInteractive()) return static_cast<MessageSink*>(&console_);
    return static_cast<MessageSink*>(&journal_);
  }

  // systemd asks a service to stop with SIGTERM, as a console user does with
  // Ctrl+C: both are served the same way.
  Status run() override {
    sigset_t interrupts;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    // Blocked before Start, so that the program's threads inherit the mask
    // and the signal can only be taken here.
    if (int rc = pthread_sigmask(SIG_BLOCK, &interrupts, nullptr); rc != 0) {
      return posixError("pthread_sigmask", rc);
    }
    if (Status started = program_->Start(); !started.ok()) return started;
    int received = 0;
    int waited = sigwait(&interrupts, &received);
    Status stopped = program_->Stop();
    if (waited != 0) return posixError("sigwait", waited);
    return stopped;
  }

  Status control(std::string_view word) override {
    Status done = controlSystemdUnit(definition_, word);
    if (done.ok()) return done;
    return Status::Error("Failed to " + std::string(word) + " " + definition_.display_name + ": " +
                         done.message());
  }

 private:
  ServiceDefinition definition_;
  ServiceProgram* program_;
  ConsoleSink console_;
  JournalSink journal_;
};

}  // namespace

Result<std::unique_ptr<ServiceHost>> ServiceHost::Define(ServiceDefinition definition,
                                                         ServiceProgram* program) {
  return std::unique_ptr<ServiceHost>(new PosixServiceHost(std::move(definition), program));
}

bool isInteractive() {
  static const bool interactive = !startedBySystemd();
  return interactive;
}

}  // namespace platform

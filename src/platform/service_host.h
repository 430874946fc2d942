#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace platform {

// What the service manager sees of the program.
struct ServiceDefinition {
  std::string name;
  std::string display_name;
  std::string description;
  std::vector<std::string> arguments;  // after the program path
};

// The object the host drives: Start returns at once, Stop does not wait.
class ServiceProgram {
 public:
  virtual ~ServiceProgram() = default;
  virtual Status Start() = 0;
  virtual Status Stop() = 0;
};

// Where the running service's messages go: error-stream lines in a console,
// the system's log under the service manager. Safe from any thread.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual Status info(std::string_view message) = 0;
};

// The service host over the system's service manager (systemd where there is
// no Windows service manager).
class ServiceHost {
 public:
  virtual ~ServiceHost() = default;
  // `program` must outlive the host.
  static Result<std::unique_ptr<ServiceHost>> Define(ServiceDefinition definition,
                                                     ServiceProgram* program);
  // Owned by the host.
  virtual Result<MessageSink*> messageSink() = 0;

  // Runs the program as the service: Start, then wait for the service
  // manager's stop request or, in a console, for an interrupt (Ctrl+C; SIGTERM
  // too where there are signals), then Stop. Returns without waiting for the
  // program's own work to end. On POSIX systems the interrupt signals stay
  // blocked afterwards, so that a second one cannot end the process abruptly.
  virtual Status run() = 0;

  // Carries out "install", "uninstall", "start", "stop" or "restart" with the
  // service manager. Errors read "Failed to <word> <display name>: <cause>".
  // start returns once the manager accepted the request; stop and restart
  // wait, for a bounded time, until the service has stopped.
  virtual Status control(std::string_view word) = 0;
};

// False when the service manager started this process; decided once, at the
// first call.
bool isInteractive();

}  // namespace platform

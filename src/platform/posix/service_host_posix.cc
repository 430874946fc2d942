#include <stdio.h>

#include "platform/service_host.h"
#include "platform/system.h"

namespace platform {
namespace {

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
    fwrite(line.data(), 1, line.size(), stderr);
    return Status();
  }
};

class PosixServiceHost final : public ServiceHost {
 public:
  Result<MessageSink*> messageSink() override { return static_cast<MessageSink*>(&console_); }

 private:
  ConsoleSink console_;
};

}  // namespace

Result<std::unique_ptr<ServiceHost>> ServiceHost::Define(ServiceDefinition, ServiceProgram*) {
  return std::unique_ptr<ServiceHost>(new PosixServiceHost());
}

bool isInteractive() { return true; }

}  // namespace platform

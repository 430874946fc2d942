#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string_view>
#include <thread>

#include "base/status.h"
#include "client.h"
#include "clock.h"
#include "config.h"
#include "platform/service_host.h"
#include "queue.h"
#include "service_loop.h"

// The service program over the shared Config, Client and Queue: the service
// loop that the service host starts and stops, the one-shot collection, and
// the log routine every message of the agent goes through.
class program final : public platform::ServiceProgram, private ServiceSteps {
 public:
  // `cfg`, `cli`, `q` and `clock` must outlive the program.
  program(Config* cfg, Client* cli, Queue* q, Clock* clock = Clock::Steady());
  // Closes the stop signal and waits for the loop's step under way.
  ~program() override;
  program(const program&) = delete;
  program& operator=(const program&) = delete;

  // The sink that receives every message before the standard logger does;
  // set once, before Start or once, or never.
  void setServiceLogger(platform::MessageSink* sink) { service_logger = sink; }

  // Starts the service loop on a thread of its own and returns at once. Once
  // per program.
  Status Start() override;
  // Closes the stop signal; does not wait for the loop. Safe from any thread.
  Status Stop() override;
  // After Stop: waits until the loop has finished its step under way and
  // ended, for at most `limit`; false when it has not ended by then.
  bool waitEnded(std::chrono::milliseconds limit);

  // The one-shot action on the caller's thread: enrols if there is a code but
  // no token, collects toner and counters, uploads, then prints the closing
  // line on standard output. Fails, before collecting anything, only when the
  // enrolment fails.
  Status once();

  // One collection of the kind "toner" or "compteur" into the spool.
  void collect(std::string_view kind) override;
  // One upload of the spool.
  void flush() override;
  // The message to the service logger, if any, as information, then always as
  // the standard logger's line on the error stream.
  void logf(std::string_view message) override;

 private:
  void run();

  bool hasToken() override;
  bool hasEnrollCode() override;
  Status enroll() override;
  Status heartbeat() override;
  int64_t tonerIntervalMin() override;
  int64_t compteurIntervalMin() override;

  Config* cfg;
  Client* cli;
  Queue* q;
  Clock* clock;
  platform::MessageSink* service_logger = nullptr;
  std::unique_ptr<StopSignal> stop;
  std::thread loop_thread;
  std::mutex ended_mu;
  std::condition_variable ended_cv;
  bool ended = false;
  std::mt19937_64 chooser;
};

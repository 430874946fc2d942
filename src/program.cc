/*
 * Runs the agent's collection service. Start creates the stop signal and a thread running run,
 * which hands serviceLoop this object's steps, the clock, the stop signal and an index chooser.
 * Stop and the destructor close that signal. run then sets ended under ended_mu, so waitEnded can
 * wake and join the thread. once runs enrolment, both collections and an upload on the caller's
 * thread instead.
 */
#include "program.h"

#include <cstdio>
#include <string>

#include "logger.h"
#include "platform/system.h"
#include "poller.h"

namespace {

// Seeds the chooser from the secure random source, falling back to the wall clock in nanoseconds
// when that source fails.
uint64_t chooserSeed() {
  uint64_t seed = 0;
  // Without the secure source the choice among ready events is merely less
  // unpredictable; the schedule itself does not depend on it.
  if (!platform::secureRandom(&seed, sizeof seed).ok()) {
    seed = static_cast<uint64_t>(platform::wallClockNanos());
  }
  return seed;
}

}  // namespace

program::program(Config* cfg, Client* cli, Queue* q, Clock* clock)
    : cfg(cfg), cli(cli), q(q), clock(clock), chooser(chooserSeed()) {}

// Closing first lets the loop leave its wait so the join can finish. stop is null when Start never
// ran, and the join is skipped once waitEnded has already joined.
program::~program() {
  if (stop) stop->close();
  if (loop_thread.joinable()) loop_thread.join();
}

Status program::Start() {
  stop = std::make_unique<StopSignal>();
  loop_thread = std::thread([this] { run(); });
  return Status();
}

Status program::Stop() {
  if (stop) stop->close();
  return Status();
}

bool program::waitEnded(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(ended_mu);
  // The predicate reads ended, so a notification sent before this wait began is not missed.
  if (!ended_cv.wait_for(lock, limit, [this] { return ended; })) return false;
  lock.unlock();
  loop_thread.join();
  return true;
}

void program::run() {
  // Picks an index uniformly in [0, count - 1], e.g. 0, 1 or 2 for count 3; count must be at least
  // one.
  serviceLoop(*this, *clock, *stop, [this](std::size_t count) {
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(chooser);
  });
  std::lock_guard<std::mutex> lock(ended_mu);
  ended = true;
  ended_cv.notify_all();
}

Status program::once() {
  // Only a missing token with a code present triggers enrolment; otherwise collection goes ahead
  // directly.
  if (cfg->Token.empty() && !cfg->EnrollCode.empty()) {
    if (Status enrolled = cli->Enroll(); !enrolled.ok()) return enrolled;
  }
  collect("toner");
  collect("compteur");
  flush();
  std::string line =
      "collecte unique terminée (" + std::to_string(q->Count()) + " lot(s) restant en file)\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return Status();
}

void program::collect(std::string_view kind) {
  PollResult polled = PollAll(*cfg, kind);
  for (const Status& error : polled.errors) logf("SNMP : " + error.message());
  if (polled.releves.empty()) return;
  if (Status queued = q->Enqueue(polled.releves); !queued.ok()) {
    logf("mise en file : " + queued.message());
    return;
  }
  logf(std::string(kind) + " : " + std::to_string(polled.releves.size()) + " relevé(s) en file");
}

void program::flush() {
  Queue::FlushResult flushed = q->Flush(cli);
  if (!flushed.error.ok()) {
    logf("remontée : " + flushed.error.message() + " (" + std::to_string(flushed.remaining) +
         " en attente)");
  } else if (flushed.sent > 0) {
    logf("remontée : " + std::to_string(flushed.sent) + " lot(s) envoyé(s)");
  }
}

void program::logf(std::string_view message) {
  if (service_logger != nullptr) {
    // A sink that cannot write must not stop the standard logger's line.
    static_cast<void>(service_logger->info(message));
  }
  logLine(message);
}

bool program::hasToken() { return !cfg->Token.empty(); }
bool program::hasEnrollCode() { return !cfg->EnrollCode.empty(); }
Status program::enroll() { return cli->Enroll(); }
Status program::heartbeat() { return cli->Heartbeat(); }
int64_t program::tonerIntervalMin() { return cfg->TonerIntervalMin; }
int64_t program::compteurIntervalMin() { return cfg->CompteurIntervalMin; }

/*
 * The stop signal as a flag behind a mutex with a condition variable, the process-wide steady
 * clock that sleeps on it, and the saturating arithmetic Ticker uses to place due times without
 * overflow.
 */
#include "clock.h"

#include <limits>

void StopSignal::close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  // Notified after the lock is released; waiters recheck closed_ under the lock, so no wakeup is
  // lost.
  closed_cv_.notify_all();
}

bool StopSignal::closed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_;
}

bool StopSignal::waitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  return closed_cv_.wait_until(lock, deadline, [this] { return closed_; });
}

namespace {

class SteadyClock final : public Clock {
 public:
  Instant now() override {
    return std::chrono::duration_cast<Instant>(std::chrono::steady_clock::now().time_since_epoch());
  }

  bool sleepUntil(Instant deadline, StopSignal& stop) override {
    return stop.waitUntil(std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline)));
  }
};

}  // namespace

Clock* Clock::Steady() {
  static SteadyClock clock;
  return &clock;
}

Clock::Instant saturatingAdd(Clock::Instant instant, Clock::Instant span) {
  if (instant > Clock::Instant::max() - span) return Clock::Instant::max();
  return instant + span;
}

Ticker::Ticker(Clock::Instant start, Clock::Instant period)
    : start_(start), period_(period), next_due_(saturatingAdd(start, period)) {}

void Ticker::take(Clock::Instant now) {
  if (now < next_due_) return;
  // The first due time after `now`, however many were missed.
  auto periods = (now - start_) / period_ + 1;
  // period_ * periods would overflow, so the schedule ends at the largest instant.
  if (periods > std::numeric_limits<Clock::Instant::rep>::max() / period_.count()) {
    next_due_ = Clock::Instant::max();
    return;
  }
  next_due_ = saturatingAdd(start_, period_ * periods);
}

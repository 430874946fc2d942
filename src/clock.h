#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// A signal that is closed once and from then on wakes every present and later
// waiter. Safe from any thread.
class StopSignal {
 public:
  void close();
  bool closed() const;
  // Blocks until the signal is closed or the steady clock reaches `deadline`;
  // true when it was closed.
  bool waitUntil(std::chrono::steady_clock::time_point deadline);

 private:
  mutable std::mutex mu_;
  std::condition_variable closed_cv_;
  bool closed_ = false;
};

// The time of the service loop: instants on a monotonic scale whose origin
// means nothing. Tests substitute a clock of their own that skips the waits.
class Clock {
 public:
  using Instant = std::chrono::nanoseconds;

  virtual ~Clock() = default;
  // The machine's steady clock; lives as long as the process.
  static Clock* Steady();

  virtual Instant now() = 0;
  // Blocks until now() reaches `deadline` or `stop` is closed, whichever comes
  // first; true when `stop` was closed. May return early: callers look again.
  virtual bool sleepUntil(Instant deadline, StopSignal& stop) = 0;
};

// `instant` + `span`, held at the largest instant instead of overflowing.
Clock::Instant saturatingAdd(Clock::Instant instant, Clock::Instant span);

// A periodic schedule falling due at start + k·period (k ≥ 1), whatever the
// moment each tick is taken. At most one tick waits: the due times that pass
// while one waits are lost.
class Ticker {
 public:
  // `period` must be positive.
  Ticker(Clock::Instant start, Clock::Instant period);

  bool ready(Clock::Instant now) const { return now >= next_due_; }
  Clock::Instant nextDue() const { return next_due_; }
  // Takes the waiting tick at `now`; the next one falls due at the first due
  // time after `now`.
  void take(Clock::Instant now);

 private:
  Clock::Instant start_;
  Clock::Instant period_;
  Clock::Instant next_due_;
};

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "base/status.h"
#include "clock.h"

// The steps that the service loop schedules. `program` implements them over
// the shared Config, Client and Queue; tests implement them with fakes. All
// are called from the loop's thread only.
class ServiceSteps {
 public:
  virtual ~ServiceSteps() = default;

  virtual bool hasToken() = 0;
  virtual bool hasEnrollCode() = 0;
  virtual Status enroll() = 0;
  virtual Status heartbeat() = 0;
  // The configured collection periods in minutes, read once, when the tickers
  // are made.
  virtual int64_t tonerIntervalMin() = 0;
  virtual int64_t compteurIntervalMin() = 0;
  // One collection of the kind "toner" or "compteur" into the spool.
  virtual void collect(std::string_view kind) = 0;
  // One upload of the spool.
  virtual void flush() = 0;
  virtual void logf(std::string_view message) = 0;
};

// Chooses which of `count` ready events is served: an index below `count`.
using EventChooser = std::function<std::size_t(std::size_t count)>;

inline constexpr std::chrono::minutes kTonerDefaultPeriod{15};
inline constexpr std::chrono::minutes kCompteurDefaultPeriod{1440};
inline constexpr std::chrono::minutes kHeartbeatPeriod{5};
inline constexpr std::chrono::minutes kUploadPeriod{1};
inline constexpr std::chrono::seconds kEnrollRetryPause{60};

// The service loop: enrols while there is no token (pausing kEnrollRetryPause
// after each failure), sends a first heartbeat whose failure is not reported,
// collects toner and counters and uploads, then serves the ticks of the four
// periods and `stop` one at a time until `stop` is served. A step runs to its
// end before the loop looks at `stop` again. Returns at once, after one log
// message, when there is neither token nor enrolment code.
//
// A collection period that is not positive, or too long for Clock::Instant,
// is replaced by its default, with the log message
// "intervalle <kind> invalide (<n> min) : <default> min par défaut".
void serviceLoop(ServiceSteps& steps, Clock& clock, StopSignal& stop, const EventChooser& choose);

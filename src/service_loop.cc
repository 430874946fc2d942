/*
 * Runs the agent's service: it enrols until a token exists, then sends one heartbeat whose failure
 * is not reported, collects toner and counters once and uploads. After that it serves due events
 * one at a time. Four Tickers are made from one start instant. Each pass gathers the ready tickers
 * and the earliest next due instant. When nothing is ready it sleeps; otherwise `choose` picks
 * among the ready events plus the stop signal.
 */
#include "service_loop.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace {

using Instant = Clock::Instant;

// The longest period in minutes whose length in nanoseconds fits an Instant.
constexpr int64_t kLongestPeriodMin =
    std::chrono::duration_cast<std::chrono::minutes>(Instant::max()).count();

// Only values from 1 to kLongestPeriodMin are kept. For example, 30 gives 30 minutes, while 0, -5
// or a count whose nanoseconds would overflow Instant logs the message and returns the fallback.
Instant collectionPeriod(ServiceSteps& steps, std::string_view kind, int64_t minutes,
                         std::chrono::minutes fallback) {
  if (minutes > 0 && minutes <= kLongestPeriodMin) return std::chrono::minutes(minutes);
  steps.logf("intervalle " + std::string(kind) + " invalide (" + std::to_string(minutes) +
             " min) : " + std::to_string(fallback.count()) + " min par défaut");
  return fallback;
}

// False when the loop must end without going further (no way to enrol, or
// stopped during a pause).
bool enrollUntilDone(ServiceSteps& steps, Clock& clock, StopSignal& stop) {
  // After each successful enrolment the loop checks hasToken again rather than assuming a token
  // was stored.
  while (!steps.hasToken()) {
    if (!steps.hasEnrollCode()) {
      steps.logf(
          "aucun token et aucun code d'enrôlement : éditez config.json puis redémarrez le "
          "service");
      return false;
    }
    Status enrolled = steps.enroll();
    if (enrolled.ok()) {
      steps.logf("enrôlé avec succès");
      continue;
    }
    steps.logf("enrôlement échoué (" + enrolled.message() + ") — nouvelle tentative dans 60 s");
    // saturatingAdd keeps the resume instant from going past Instant's end. sleepUntil returning
    // true ends enrolment and the whole loop. Any other early return sleeps again until the pause
    // has passed.
    Instant resume = saturatingAdd(clock.now(), kEnrollRetryPause);
    while (clock.now() < resume) {
      if (clock.sleepUntil(resume, stop)) return false;
    }
  }
  return true;
}

enum class Event { kToner, kCompteur, kHeartbeat, kUpload };

}  // namespace

void serviceLoop(ServiceSteps& steps, Clock& clock, StopSignal& stop, const EventChooser& choose) {
  if (!enrollUntilDone(steps, clock, stop)) return;

  // Only the periodic heartbeats report their failures.
  static_cast<void>(steps.heartbeat());

  Instant toner_period =
      collectionPeriod(steps, "toner", steps.tonerIntervalMin(), kTonerDefaultPeriod);
  Instant compteur_period =
      collectionPeriod(steps, "compteur", steps.compteurIntervalMin(), kCompteurDefaultPeriod);
  // All four tickers start from this one reading of the clock.
  Instant start = clock.now();
  struct Scheduled {
    Event event;
    Ticker ticker;
  };
  std::array<Scheduled, 4> tickers = {{
      {Event::kToner, Ticker(start, toner_period)},
      {Event::kCompteur, Ticker(start, compteur_period)},
      {Event::kHeartbeat, Ticker(start, kHeartbeatPeriod)},
      {Event::kUpload, Ticker(start, kUploadPeriod)},
  }};

  steps.collect("toner");
  steps.collect("compteur");
  steps.flush();

  std::vector<Scheduled*> ready;
  for (;;) {
    Instant now = clock.now();
    ready.clear();
    // Starting from the maximum lets the minimum over the tickers give the earliest due instant.
    Instant next_due = Instant::max();
    for (Scheduled& scheduled : tickers) {
      if (scheduled.ticker.ready(now)) ready.push_back(&scheduled);
      next_due = std::min(next_due, scheduled.ticker.nextDue());
    }
    bool stopped = stop.closed();
    // The closed stop signal takes one extra slot after the ready events. For example, two ready
    // tickers and a closed stop give count 3, and choice 2 means stop.
    std::size_t count = ready.size() + (stopped ? 1 : 0);
    if (count == 0) {
      // Nothing is due and stop is still open, so it sleeps until the earliest ticker or the stop,
      // then recomputes from a fresh now.
      clock.sleepUntil(next_due, stop);
      continue;
    }
    // The stop signal, when closed, is the last choice.
    std::size_t chosen = choose(count);
    // Any index at or beyond the ready events selects the stop slot.
    if (chosen >= ready.size()) {
      steps.logf("arrêt du service");
      return;
    }
    // The ticker is taken at this pass's now before its step runs.
    ready[chosen]->ticker.take(now);
    switch (ready[chosen]->event) {
      case Event::kToner:
        steps.collect("toner");
        steps.flush();
        break;
      case Event::kCompteur:
        steps.collect("compteur");
        steps.flush();
        break;
      case Event::kHeartbeat:
        // Unlike the first heartbeat, periodic failures are logged.
        if (Status beat = steps.heartbeat(); !beat.ok()) {
          steps.logf("heartbeat : " + beat.message());
        }
        break;
      case Event::kUpload:
        steps.flush();
        break;
    }
  }
}

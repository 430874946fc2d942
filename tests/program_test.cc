// The service loop's schedule, run over a clock that skips its waits, so that
// hours of schedule pass in milliseconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "service_loop.h"

namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using Instant = Clock::Instant;

// Jumps to each deadline at once. Past `horizon`, closes the stop signal, as an
// operator would at that moment.
class FakeClock final : public Clock {
 public:
  // horizon is the virtual instant at which the fake closes the stop signal.
  explicit FakeClock(Instant horizon) : horizon_(horizon) {}

  Instant now() override { return now_; }
  // Returns true when the wait ended on the stop signal and false when the deadline was reached.
  // Time only ever moves forward, because of std::max.
  bool sleepUntil(Instant deadline, StopSignal& stop) override {
    if (stop.closed()) return true;
    if (deadline > horizon_) {
      // Time lands exactly on the horizon. With minutes(120) + seconds(30) the final log reads
      // 7230.
      now_ = std::max(now_, horizon_);
      stop.close();
      return true;
    }
    now_ = std::max(now_, deadline);
    return false;
  }
  // Steps call this to make virtual time pass while they run.
  void pass(Instant span) { now_ += span; }

 private:
  Instant now_{0};
  Instant horizon_;
};

// Records each step with the virtual second it started at; a step can make
// virtual time pass or close the stop signal.
class FakeSteps final : public ServiceSteps {
 public:
  FakeSteps(FakeClock& clock, StopSignal& stop) : clock_(clock), stop_(stop) {}

  bool hasToken() override { return !token.empty(); }
  bool hasEnrollCode() override { return !code.empty(); }
  // The step is recorded at its start second, then enroll_duration passes. Once the queued results
  // run out, every further call fails.
  Status enroll() override {
    record("enroll");
    clock_.pass(enroll_duration);
    if (enroll_results.empty()) return Status::Error("plus de réponses");
    // Results are consumed in order, first in, first out.
    auto [result, sets_token] = enroll_results.front();
    enroll_results.erase(enroll_results.begin());
    if (sets_token) token = "jeton";
    // Closing the signal here lets a test stop the loop during the pause after a failed enrolment.
    if (stop_after_enroll) stop_.close();
    return result;
  }
  Status heartbeat() override {
    record("heartbeat");
    ++heartbeats;
    // The callback receives the 1-based count of heartbeats, so a test can change the periods
    // after a given heartbeat.
    if (on_heartbeat) on_heartbeat(heartbeats);
    return heartbeat_result;
  }
  int64_t tonerIntervalMin() override { return toner_min; }
  int64_t compteurIntervalMin() override { return compteur_min; }
  // Each collection consumes the next duration queued for its kind. A kind with no durations left
  // takes no time.
  void collect(std::string_view kind) override {
    record(std::string(kind));
    auto spent = collect_durations.find(std::string(kind));
    if (spent != collect_durations.end() && !spent->second.empty()) {
      clock_.pass(spent->second.front());
      spent->second.erase(spent->second.begin());
    }
  }
  void flush() override {
    record("flush");
    if (on_flush) on_flush();
  }
  void logf(std::string_view message) override { record("log " + std::string(message)); }

  // The "<second> " prefix is dropped and the rest must equal name in full, so log entries are
  // matched by their whole text, "log " included.
  std::vector<std::string> entriesNamed(const std::string& name) const {
    std::vector<std::string> found;
    for (const auto& entry : timeline) {
      if (entry.substr(entry.find(' ') + 1) == name) found.push_back(entry);
    }
    return found;
  }
  int count(const std::string& name) const { return static_cast<int>(entriesNamed(name).size()); }

  std::string token = "jeton";
  std::string code;
  std::vector<std::pair<Status, bool>> enroll_results;  // result, whether it stored a token
  Instant enroll_duration{0};
  bool stop_after_enroll = false;
  Status heartbeat_result;
  std::function<void(int)> on_heartbeat;
  std::function<void()> on_flush;
  int64_t toner_min = 15;
  int64_t compteur_min = 1440;
  std::map<std::string, std::vector<Instant>> collect_durations;
  int heartbeats = 0;
  std::vector<std::string> timeline;  // "<second> <step>"

 private:
  // The virtual time is truncated to whole seconds.
  void record(const std::string& step) {
    timeline.push_back(std::to_string(std::chrono::duration_cast<seconds>(clock_.now()).count()) +
                       " " + step);
  }

  FakeClock& clock_;
  StopSignal& stop_;
};

// Serves the ready tickers in the order toner, counters, heartbeat, upload,
// and the stop signal last.
std::size_t firstReady(std::size_t) { return 0; }

// clock and stop are declared before steps, so they exist before steps binds references to them.
struct LoopFixture {
  explicit LoopFixture(Instant horizon) : clock(horizon), steps(clock, stop) {}
  void run(const EventChooser& choose = firstReady) { serviceLoop(steps, clock, stop, choose); }

  FakeClock clock;
  StopSignal stop;
  FakeSteps steps;
};

// The horizon is 7230 s. Toner runs every 15 minutes, heartbeats every 5, counters every 60 and
// uploads every minute.
TEST(ServiceLoop, FollowsTheFourSchedulesForHours) {
  LoopFixture loop(minutes(120) + seconds(30));
  loop.steps.compteur_min = 60;
  loop.run();

  auto& t = loop.steps.timeline;
  ASSERT_GE(t.size(), 9u);
  // At second 0, the initial heartbeat and both collections come before a single flush. The first
  // periodic heartbeat follows four minutely flushes.
  EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + 9),
            (std::vector<std::string>{"0 heartbeat", "0 toner", "0 compteur", "0 flush", "60 flush",
                                      "120 flush", "180 flush", "240 flush", "300 heartbeat"}));
  // At 15 minutes three tickers fall due together; each is served once.
  auto at15 = std::find(t.begin(), t.end(), "900 toner");
  ASSERT_NE(at15, t.end());
  EXPECT_EQ(std::vector<std::string>(at15, at15 + 4),
            (std::vector<std::string>{"900 toner", "900 flush", "900 heartbeat", "900 flush"}));

  // The collection at the start, plus the ticks at minutes 15 through 120.
  EXPECT_EQ(loop.steps.count("toner"), 1 + 8);
  EXPECT_EQ(loop.steps.entriesNamed("compteur"),
            (std::vector<std::string>{"0 compteur", "3600 compteur", "7200 compteur"}));
  // 24 heartbeats are 120 minutes divided by 5.
  EXPECT_EQ(loop.steps.count("heartbeat"), 1 + 24);
  // Once at the start, once after each collection, once a minute.
  EXPECT_EQ(loop.steps.count("flush"), 1 + 8 + 2 + 120);
  // The stop closes at the horizon second, and the shutdown is logged only once.
  EXPECT_EQ(t.back(), "7230 log arrêt du service");
  EXPECT_EQ(loop.steps.entriesNamed("log arrêt du service").size(), 1u);
}

// The horizon is 390 s.
TEST(ServiceLoop, TicksThatFallDueDuringAStepAreCoalescedWithoutShiftingTheSchedule) {
  LoopFixture loop(minutes(6) + seconds(30));
  // The first toner collection lasts three and a half minutes: the upload
  // ticks of minutes 1, 2 and 3 fall due meanwhile.
  loop.steps.collect_durations["toner"] = {seconds(210)};
  loop.run();

  // The flush after the collection and the single coalesced upload tick both run at 210. The next
  // upload stays at 240, its own due time, not 270.
  EXPECT_EQ(
      loop.steps.entriesNamed("flush"),
      (std::vector<std::string>{"210 flush", "210 flush", "240 flush", "300 flush", "360 flush"}));
}

// The horizon is 2760 s.
TEST(ServiceLoop, ATickerLateByManyPeriodsKeepsOneTickAndItsOwnDueTimes) {
  LoopFixture loop(minutes(46));
  // The second toner collection (at minute 15) lasts 31 minutes: the toner
  // ticks of minutes 30 and 45 fall due during it.
  loop.steps.collect_durations["toner"] = {seconds(0), minutes(31)};
  loop.run();
  // 2760 is 900 + 31 × 60. A single toner tick stands in for those of 1800 and 2700, and the
  // horizon ends the run at 2760.
  EXPECT_EQ(loop.steps.entriesNamed("toner"),
            (std::vector<std::string>{"0 toner", "900 toner", "2760 toner"}));
  // The heartbeat tick of minute 15, left waiting, stands for those of minutes 20 to 45.
  EXPECT_EQ(loop.steps.entriesNamed("heartbeat"),
            (std::vector<std::string>{"0 heartbeat", "300 heartbeat", "600 heartbeat",
                                      "2760 heartbeat"}));
}

TEST(ServiceLoop, TheStopSignalIsOneOfTheReadyEventsToChooseFrom) {
  LoopFixture loop(minutes(60));
  // With both periods at one minute, toner, counters and upload all fall due together every
  // minute.
  loop.steps.toner_min = 1;
  loop.steps.compteur_min = 1;
  // During the first upload a minute passes and the stop signal is closed:
  // toner, counters and upload are then due along with the stop.
  bool first = true;
  loop.steps.on_flush = [&] {
    if (!first) return;
    first = false;
    loop.clock.pass(minutes(1));
    loop.stop.close();
  };
  std::vector<std::size_t> offered;
  loop.run([&](std::size_t count) {
    offered.push_back(count);
    return 0;  // never the stop while a tick waits
  });
  // At second 60, toner, counters, upload and the stop are ready, and the heartbeat is not. Each
  // tick served leaves the ready set, and time stays at 60, so the chooser is offered 4, then 3, 2
  // and finally the stop alone.
  EXPECT_EQ(offered, (std::vector<std::size_t>{4, 3, 2, 1}));
  EXPECT_EQ(loop.steps.timeline.back(), "60 log arrêt du service");
  // The collections at 0 and 60.
  EXPECT_EQ(loop.steps.count("toner"), 2);

  // Here counters keep their 1440-minute default, so at second 60 only toner, upload and the stop
  // are ready.
  LoopFixture stopped_first(minutes(60));
  stopped_first.steps.toner_min = 1;
  stopped_first.steps.on_flush = [&] {
    stopped_first.clock.pass(minutes(1));
    stopped_first.stop.close();
  };
  // count - 1 picks the last ready event, which is the stop, so nothing more runs at 60.
  stopped_first.run([](std::size_t count) { return count - 1; });
  EXPECT_EQ(stopped_first.steps.timeline,
            (std::vector<std::string>{"0 heartbeat", "0 toner", "0 compteur", "0 flush",
                                      "60 log arrêt du service"}));
}

// The horizon of 660 s gives heartbeats at 0, 300 and 600. The failure of the first heartbeat is
// not logged.
TEST(ServiceLoop, OnlyThePeriodicHeartbeatsReportTheirFailures) {
  LoopFixture loop(minutes(11));
  loop.steps.heartbeat_result = Status::Error("HTTP 503: occupé");
  loop.run();
  EXPECT_EQ(loop.steps.entriesNamed("log heartbeat : HTTP 503: occupé"),
            (std::vector<std::string>{"300 log heartbeat : HTTP 503: occupé",
                                      "600 log heartbeat : HTTP 503: occupé"}));
  EXPECT_EQ(loop.steps.count("heartbeat"), 3);
}

// The horizon is 3660 s.
TEST(ServiceLoop, PeriodsAreReadOnceAfterTheFirstHeartbeat) {
  LoopFixture loop(minutes(61));
  // The first heartbeat brings 30 minutes, a later one 1 minute.
  loop.steps.on_heartbeat = [&](int n) { loop.steps.toner_min = n == 1 ? 30 : 1; };
  loop.run();
  // The 30 minutes from the first heartbeat stay in force although every later heartbeat returns
  // 1.
  EXPECT_EQ(loop.steps.entriesNamed("toner"),
            (std::vector<std::string>{"0 toner", "1800 toner", "3600 toner"}));
}

// 153722867 minutes is the largest count whose value in nanoseconds, 9223372020000000000, stays
// under INT64_MAX. One more minute goes past it.
TEST(ServiceLoop, UnusablePeriodsFallBackToTheirDefaults) {
  struct Case {
    int64_t toner_min, compteur_min;
    std::vector<std::string> logs;
    // The default of 15 minutes gives collections at 0, 15 and 30. A period that is accepted and
    // huge gives only the first.
    int toner_collections;  // over 31 minutes
  };
  const Case cases[] = {
      {-5, 1440, {"0 log intervalle toner invalide (-5 min) : 15 min par défaut"}, 3},
      {0,
       0,
       {"0 log intervalle toner invalide (0 min) : 15 min par défaut",
        "0 log intervalle compteur invalide (0 min) : 1440 min par défaut"},
       3},
      {153722868,
       -9223372036854775807 - 1,
       {"0 log intervalle toner invalide (153722868 min) : 15 min par défaut",
        "0 log intervalle compteur invalide (-9223372036854775808 min) : 1440 min par défaut"},
       3},
      {153722867, 1440, {}, 1},  // the longest period that fits: almost three centuries
  };
  for (const Case& c : cases) {
    LoopFixture loop(minutes(31));
    loop.steps.toner_min = c.toner_min;
    loop.steps.compteur_min = c.compteur_min;
    loop.run();
    std::vector<std::string> logs;
    for (const auto& entry : loop.steps.timeline) {
      if (entry.find("log intervalle") != std::string::npos) logs.push_back(entry);
    }
    EXPECT_EQ(logs, c.logs) << c.toner_min;
    EXPECT_EQ(loop.steps.count("toner"), c.toner_collections) << c.toner_min;
    EXPECT_EQ(loop.steps.count("compteur"), 1) << c.toner_min;
  }
}

// Each attempt takes 2 s. The retry comes 60 s after the failure, not after the start of the
// attempt, hence 62 and 124.
TEST(ServiceLoop, EnrolsFirstAndRetriesSixtySecondsAfterEachFailure) {
  LoopFixture loop(minutes(5));
  loop.steps.token = "";
  loop.steps.code = "ABC-123";
  loop.steps.enroll_duration = seconds(2);
  loop.steps.enroll_results = {{Status::Error("HTTP 502: passerelle"), false},
                               {Status::Error("HTTP 502: passerelle"), false},
                               {Status(), true}};
  loop.run();
  auto& t = loop.steps.timeline;
  const std::string failed =
      " log enrôlement échoué (HTTP 502: passerelle) — nouvelle tentative dans 60 s";
  ASSERT_GE(t.size(), 8u);
  // After enrolment, the first heartbeat and toner collection start at 126, the moment enrolment
  // succeeded.
  EXPECT_EQ(
      std::vector<std::string>(t.begin(), t.begin() + 8),
      (std::vector<std::string>{"0 enroll", "2" + failed, "62 enroll", "64" + failed, "124 enroll",
                                "126 log enrôlé avec succès", "126 heartbeat", "126 toner"}));
}

TEST(ServiceLoop, WaysTheEnrolmentEnds) {
  struct Case {
    const char* name;
    std::string code;
    std::vector<std::pair<Status, bool>> results;
    bool stop_after_enroll;
    std::vector<std::string> timeline;  // the whole of it when `complete`
    bool complete;
  };
  const Case cases[] = {
      {"neither token nor code",
       "",
       {},
       false,
       {"0 log aucun token et aucun code d'enrôlement : éditez config.json puis redémarrez le "
        "service"},
       true},
      {"stopped during the pause",
       "ABC",
       {{Status::Error("refusé"), false}},
       true,
       {"0 enroll", "0 log enrôlement échoué (refusé) — nouvelle tentative dans 60 s"},
       true},
      {"enrolled but not saved: the token in memory is enough after the pause",
       "ABC",
       {{Status::Error("rename config.json.tmp: No space left on device"), true}},
       false,
       {"0 enroll",
        "0 log enrôlement échoué (rename config.json.tmp: No space left on device) — nouvelle "
        "tentative dans 60 s",
        "60 heartbeat", "60 toner"},
       false},
  };
  for (const Case& c : cases) {
    LoopFixture loop(minutes(3));
    loop.steps.token = "";
    loop.steps.code = c.code;
    loop.steps.enroll_results = c.results;
    loop.steps.stop_after_enroll = c.stop_after_enroll;
    loop.run();
    auto& t = loop.steps.timeline;
    if (c.complete) {
      EXPECT_EQ(t, c.timeline) << c.name;
    } else {
      ASSERT_GE(t.size(), c.timeline.size()) << c.name;
      EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + c.timeline.size()), c.timeline)
          << c.name;
    }
  }
}

}  // namespace

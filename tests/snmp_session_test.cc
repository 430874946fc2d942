/*
 * Tests the request loop of snmp::Session against scripted FakeAgents: matching answers by request
 * id, dropping stray datagrams, retransmitting after fixed timeouts, and the errors it reports,
 * prefixed with "address:port : ". requests() counts the calls made through the session, while
 * attempts() counts datagrams sent, retransmissions included. It also checks that openConnection
 * takes its settings from Config and that opening a session sends nothing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "config.h"
#include "peers/snmp_agents.h"
#include "snmp/access.h"
#include "snmp/session.h"
#include "support/process.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using snmp_peers::FakeAgent;
using snmp_peers::responseTo;

// No version is given, so the session uses Open's default.
snmp::Session openTo(int port, milliseconds timeout, int64_t retries) {
  auto session = snmp::Session::Open({.target = "127.0.0.1",
                                      .port = static_cast<uint16_t>(port),
                                      .community = "public",
                                      .timeout = timeout,
                                      .retries = retries});
  EXPECT_TRUE(session) << session.error().message();
  return std::move(*session);
}

// Turns a result into one string, error or first value, so a failed expectation shows what came
// back.
std::string textOf(const Result<snmp::Message>& answer) {
  if (!answer) return "error: " + answer.error().message();
  if (answer->varbinds.empty()) return "no variables";
  return snmp::asString(answer->varbinds[0].value);
}

// Every request gets a reply with the wrong request id, then an undecodable datagram, then the
// real answer; the session must skip the first two within the same attempt.
TEST(SnmpSession, DropsStrayAndMismatchedDatagramsUntilTheMatchingAnswer) {
  FakeAgent agent([](const snmp::Message& request, int) {
    return std::vector<std::string>{
        responseTo(request, snmp::Octets{"wrong id"}, snmp::tag::kOctetString, "",
                   request.request_id + 1),
        std::string("\x30\x03junk", 6),
        responseTo(request, snmp::Octets{"right"}),
    };
  });
  snmp::Session session = openTo(agent.port(), milliseconds(2000), 0);
  EXPECT_EQ(textOf(session.get("1.3.6.1.2.1.1.1.0")), "right");
  EXPECT_EQ(session.requests(), 1);
  EXPECT_EQ(session.attempts(), 1);
}

// The first Get goes unanswered and times out; the second receives a late answer carrying the
// first request's id before its own, and must ignore it.
TEST(SnmpSession, DropsALateAnswerToAnEarlierRequest) {
  int32_t first_id = 0;
  FakeAgent agent([&](const snmp::Message& request, int index) {
    if (index == 0) {
      first_id = request.request_id;
      return std::vector<std::string>{};
    }
    return std::vector<std::string>{
        responseTo(request, snmp::Octets{"old"}, snmp::tag::kOctetString, "", first_id),
        responseTo(request, snmp::Octets{"new"})};
  });
  snmp::Session session = openTo(agent.port(), milliseconds(150), 0);
  EXPECT_FALSE(session.get("1.3.6.1.2.1.1.1.0"));
  EXPECT_EQ(textOf(session.get("1.3.6.1.2.1.1.5.0")), "new");
}

// With one retry, the silent first attempt is followed by a resend with the same request id, which
// counts as one request and two attempts.
TEST(SnmpSession, RetransmitsTheSameRequestAfterATimeout) {
  FakeAgent agent([](const snmp::Message& request, int index) {
    if (index == 0) return std::vector<std::string>{};
    return std::vector<std::string>{responseTo(request, snmp::Octets{"second"})};
  });
  snmp::Session session = openTo(agent.port(), milliseconds(200), 1);
  EXPECT_EQ(textOf(session.getNext("1.3.6.1.2.1.1")), "second");
  EXPECT_EQ(session.requests(), 1);
  EXPECT_EQ(session.attempts(), 2);
  auto requests = agent.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].request_id, requests[1].request_id);
  EXPECT_EQ(requests[0].pdu_type, snmp::PduType::kGetNextRequest);
  EXPECT_EQ(requests[0].varbinds.at(0).name, ".1.3.6.1.2.1.1");
}

// Two retries give three attempts each waiting the full 200 ms, so the call takes at least 600 ms
// and the agent sees the datagrams about 200 ms apart.
TEST(SnmpSession, SilentTargetCostsRetriesPlusOneEqualTimeouts) {
  FakeAgent agent([](const snmp::Message&, int) { return std::vector<std::string>{}; });
  snmp::Session session = openTo(agent.port(), milliseconds(200), 2);
  const auto start = Clock::now();
  auto answer = session.get("1.3.6.1.2.1.1.1.0");
  const auto elapsed = Clock::now() - start;
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "127.0.0.1:" + std::to_string(agent.port()) +
                                          " : aucune réponse SNMP (3 essai(s) de 200 ms)");
  EXPECT_EQ(session.attempts(), 3);
  // The agent may log the last datagram after the call has returned, hence the wait.
  ASSERT_TRUE(
      testing_support::waitUntil([&] { return agent.requests().size() == 3; }, milliseconds(2000)));
  EXPECT_GE(elapsed, milliseconds(600));
  // A wait that grew from one attempt to the next would take 200 + 400 + 800 ms.
  EXPECT_LT(elapsed, milliseconds(1300));
  auto arrivals = agent.arrivals();
  EXPECT_GE(arrivals[1] - arrivals[0], milliseconds(190));
  EXPECT_GE(arrivals[2] - arrivals[1], milliseconds(190));
}

// Any negative retry count still means one attempt.
TEST(SnmpSession, NegativeRetriesMakeOneAttempt) {
  FakeAgent agent([](const snmp::Message&, int) { return std::vector<std::string>{}; });
  snmp::Session session = openTo(agent.port(), milliseconds(100), -3);
  EXPECT_FALSE(session.get("1.3.6.1.2.1.1.1.0"));
  EXPECT_EQ(session.attempts(), 1);
}

// A refusal from the closed port ends an attempt at once, so three attempts take far less than one
// 5000 ms timeout, and the error names the refusal.
TEST(SnmpSession, RefusalEndsEachAttemptWithoutWaiting) {
  const int closed_port = testing_support::freeUdpPort();
  snmp::Session session = openTo(closed_port, milliseconds(5000), 2);
  const auto start = Clock::now();
  auto answer = session.get("1.3.6.1.2.1.1.1.0");
  ASSERT_FALSE(answer);
  EXPECT_LT(Clock::now() - start, milliseconds(4000));
  EXPECT_EQ(answer.error().message(),
            "127.0.0.1:" + std::to_string(closed_port) + " : port SNMP fermé (requête refusée)");
  EXPECT_EQ(session.attempts(), 3);
}

// The only datagram the agent ever sends claims version 3; since nothing readable arrives, the
// error reported is the decoding error, with the address prefix.
TEST(SnmpSession, OnlyUnreadableAnswersGiveTheDecodingError) {
  FakeAgent agent([](const snmp::Message&, int) {
    return std::vector<std::string>{std::string("\x30\x05\x02\x01\x03\x04\x00", 7)};
  });
  snmp::Session session = openTo(agent.port(), milliseconds(150), 0);
  auto answer = session.get("1.3.6.1.2.1.1.1.0");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "127.0.0.1:" + std::to_string(agent.port()) +
                                          " : message SNMP illisible : version 3 non prise "
                                          "en charge");
}

// The version text is trimmed to v1, the community is sent untrimmed with its spaces, TimeoutS is
// in seconds (1 gives 1000 ms), and the -1 retries passed in are kept as given.
TEST(SnmpSession, OpenConnectionTakesTheConfiguredSettings) {
  FakeAgent agent([](const snmp::Message& request, int) {
    return std::vector<std::string>{responseTo(request, int64_t{7}, snmp::tag::kInteger)};
  });
  Config config;
  config.SNMP = {.Version = " 1 ",
                 .Community = " pub lic ",
                 .Port = static_cast<uint16_t>(agent.port()),
                 .TimeoutS = 1};
  auto session = snmp::openConnection(config, "127.0.0.1", -1);
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_EQ(session->settings().timeout, milliseconds(1000));
  EXPECT_EQ(session->settings().retries, -1);
  EXPECT_EQ(textOf(session->get("1.3.6.1.2.1.1.1.0")), "7");
  auto requests = agent.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].version, snmp::Version::kV1);
  EXPECT_EQ(requests[0].community, " pub lic ");
}

// The session is destroyed at the end of the block; after a further 100 ms the agent must have
// received nothing.
TEST(SnmpSession, OpeningSendsNothing) {
  FakeAgent agent([](const snmp::Message&, int) { return std::vector<std::string>{}; });
  {
    auto session =
        snmp::Session::Open({.target = "127.0.0.1", .port = static_cast<uint16_t>(agent.port())});
    ASSERT_TRUE(session);
  }
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_TRUE(agent.requests().empty());
}

}  // namespace

/*
 * Tests the walking helpers and value converters of snmp/access against three kinds of peer:
 * printers simulated by snmpsim, a real net-snmp agent, and scripted FakeAgents whose callback
 * picks the datagrams sent back from the request and its index. The network tests open a fresh
 * Session through sessionTo and read session.requests() afterwards, so each one fixes both the
 * keys and values of the resulting LookupTable and how many requests the walk cost. The counts
 * show the pattern walkMap follows: GetNext until an answer leaves the root, and one Get on the
 * root itself only when nothing was found below it. The SnmpValues tests pin the conversion rules
 * of asInt, asString, firstString and snmpVersion without any network.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "peers/snmp_agents.h"
#include "snmp/access.h"

namespace {

using snmp_peers::FakeAgent;
using snmp_peers::responseTo;
using std::chrono::milliseconds;
namespace tag = snmp::tag;

// Opens a session to `address`:`port` with community "public", v2c and a 2 s timeout unless told
// otherwise; a failed Open is reported through EXPECT_TRUE with the error's message.
snmp::Session sessionTo(const std::string& address, int port,
                        snmp::Version version = snmp::Version::kV2c,
                        milliseconds timeout = milliseconds(2000)) {
  auto session = snmp::Session::Open({.target = address,
                                      .port = static_cast<uint16_t>(port),
                                      .community = "public",
                                      .version = version,
                                      .timeout = timeout});
  EXPECT_TRUE(session) << session.error().message();
  return std::move(*session);
}

// The printers of tests/peers served by snmpsim, started once for the suite.
class SnmpWalkOnPrinters : public testing::Test {
 protected:
  // quirky_ must be built after colour_ because it takes colour_'s port as its third argument, so
  // the two devices are told apart by their loopback addresses.
  static void SetUpTestSuite() {
    colour_ = std::make_unique<snmp_peers::SimulatedDevice>("colour-mfp", "127.0.0.1");
    quirky_ = std::make_unique<snmp_peers::SimulatedDevice>("quirky-device", "127.0.0.2",
                                                            colour_->port());
  }
  static void TearDownTestSuite() {
    colour_.reset();
    quirky_.reset();
  }
  // Checked before every test so that a simulator that failed to start gives a clear message
  // instead of timeouts further on.
  void SetUp() override {
    ASSERT_TRUE(colour_->ready()) << "snmpsimd did not start";
    ASSERT_TRUE(quirky_->ready()) << "snmpsimd did not start";
  }
  static snmp::Session colour() { return sessionTo(colour_->address(), colour_->port()); }
  static snmp::Session quirky() { return sessionTo(quirky_->address(), quirky_->port()); }

  static inline std::unique_ptr<snmp_peers::SimulatedDevice> colour_;
  static inline std::unique_ptr<snmp_peers::SimulatedDevice> quirky_;
};

// Seven requests are six GetNexts that land on the six objects plus one that leaves the column; no
// Get follows since the walk found objects. Keys are the part of the name after the root, so "1.5"
// is the object ending in .5.1.5.
TEST_F(SnmpWalkOnPrinters, AColumnIsKeyedByIndexAndCostsOneRequestPerObjectPlusOne) {
  snmp::Session session = colour();
  snmp::LookupTable types = snmp::walkMap(session, "1.3.6.1.2.1.43.11.1.1.5");
  EXPECT_EQ(session.requests(), 7);
  ASSERT_EQ(types.size(), 6u);
  EXPECT_EQ(snmp::asInt(types.at("1.1")), 21);
  EXPECT_EQ(snmp::asInt(types.at("1.5")), 9);
  EXPECT_EQ(snmp::asInt(types.at("1.6")), 4);
  // walkMapByLast keys by the last sub-identifier alone, so the colorant ending in .2 is found
  // under "2".
  snmp::LookupTable colorants = snmp::walkMapByLast(session, "1.3.6.1.2.1.43.12.1.1.4");
  ASSERT_EQ(colorants.size(), 4u);
  EXPECT_EQ(snmp::asString(colorants.at("2")), "cyan");
}

// Two requests: one GetNext that lands outside the column at once, then one Get on the root, which
// finds nothing either.
TEST_F(SnmpWalkOnPrinters, AMissingColumnCostsTwoRequestsAndGivesAnEmptyTable) {
  snmp::Session session = colour();
  EXPECT_TRUE(snmp::walkMap(session, "1.3.6.1.2.1.43.11.1.1.1").empty());
  EXPECT_EQ(session.requests(), 2);
}

// The root here is an object, not a column: the GetNext from it leaves at once, and the Get on the
// root returns the value, stored under the empty suffix.
TEST_F(SnmpWalkOnPrinters, ASingleObjectRootYieldsItselfUnderTheEmptyKey) {
  snmp::Session session = colour();
  snmp::LookupTable counter = snmp::walkMap(session, "1.3.6.1.2.1.43.10.2.1.4.1.1");
  EXPECT_EQ(session.requests(), 2);
  ASSERT_EQ(counter.size(), 1u);
  EXPECT_EQ(snmp::asInt(counter.at("")), 123456);
}

// firstString returns the first entry whose trimmed text is not empty, so surrounding padding the
// devices send is gone.
TEST_F(SnmpWalkOnPrinters, SerialNumbersComeTrimmed) {
  snmp::Session colour_session = colour();
  snmp::LookupTable serial = snmp::walkMap(colour_session, "1.3.6.1.2.1.43.5.1.1.17");
  ASSERT_EQ(serial.count("1"), 1u);
  EXPECT_EQ(snmp::firstString(serial), "CMFP5500-000123");
  snmp::Session quirky_session = quirky();
  EXPECT_EQ(snmp::firstString(snmp::walkMap(quirky_session, "1.3.6.1.2.1.43.5.1.1.17")), "QK-0042");
}

// The quirky device's odd values are kept: markup characters and a trailing NUL (18 bytes in all,
// since asString does not trim NUL), negative levels and maxima, and a zero counter.
TEST_F(SnmpWalkOnPrinters, QuirkyValuesSurviveAsSent) {
  snmp::Session session = quirky();
  snmp::LookupTable descriptions = snmp::walkMap(session, "1.3.6.1.2.1.43.11.1.1.6");
  EXPECT_EQ(snmp::asString(descriptions.at("1.4")), std::string("Toner <Noir> & Co\0", 18));
  snmp::LookupTable levels = snmp::walkMap(session, "1.3.6.1.2.1.43.11.1.1.9");
  EXPECT_EQ(snmp::asInt(levels.at("1.1")), -3);
  snmp::LookupTable maxima = snmp::walkMap(session, "1.3.6.1.2.1.43.11.1.1.8");
  EXPECT_EQ(snmp::asInt(maxima.at("1.2")), -2);
  EXPECT_EQ(snmp::asInt(snmp::walkMap(session, "1.3.6.1.2.1.43.10.2.1.4.1.1").at("")), 0);
}

// Measured from `before` so only the walk's own requests count.
TEST_F(SnmpWalkOnPrinters, ByLastComponentTheLaterDeviceWins) {
  snmp::Session session = quirky();
  const int64_t before = session.requests();
  snmp::LookupTable colorants = snmp::walkMapByLast(session, "1.3.6.1.2.1.43.12.1.1.4");
  // Three objects, then the end of the agent's MIB.
  EXPECT_EQ(session.requests() - before, 4);
  // Three objects give two keys, so two of them share a last sub-identifier and the one walked
  // later replaces the earlier one.
  ASSERT_EQ(colorants.size(), 2u);
  EXPECT_EQ(snmp::asString(colorants.at("3")), "cyan");
  EXPECT_EQ(snmp::asString(colorants.at("1")), "other");
}

// A walk of the whole of .1.3.6.1.2.1 on the quirky device; names come back with a leading dot,
// and an OID value is held as a dotted string in the same form.
TEST_F(SnmpWalkOnPrinters, EveryValueTypeReachesItsKind) {
  snmp::Session session = quirky();
  auto walked = snmp::walk(session, "1.3.6.1.2.1");
  ASSERT_TRUE(walked) << walked.error().message();
  std::map<std::string, snmp::Value> by_name;
  for (const snmp::VarBind& varbind : *walked) by_name[varbind.name] = varbind.value;
  EXPECT_EQ(by_name.at(".1.3.6.1.2.1.1.2.0"), snmp::Value(std::string(".1.3.6.1.4.1.99999.1.900")));
  EXPECT_EQ(snmp::asInt(by_name.at(".1.3.6.1.2.1.1.3.0")), 4294967295);
  EXPECT_EQ(snmp::asInt(by_name.at(".1.3.6.1.2.1.2.2.1.10.1")), 4294967295);
  EXPECT_EQ(snmp::asInt(by_name.at(".1.3.6.1.2.1.2.2.1.11.1")), 4294967295);
  EXPECT_EQ(snmp::asInt(by_name.at(".1.3.6.1.2.1.31.1.1.1.6.1")), -1);
  // Opaque and NULL have no value, and the walk goes on past them.
  EXPECT_EQ(by_name.at(".1.3.6.1.2.1.31.1.1.1.7.1"), snmp::Value());
  EXPECT_EQ(by_name.at(".1.3.6.1.2.1.31.1.1.1.8.1"), snmp::Value());
  EXPECT_EQ(by_name.count(".1.3.6.1.2.1.43.12.1.1.4.2.3"), 1u);
}

// The net-snmp agent only exposes the .1.3.6.1.2.1.1 subtree; over v1 the walk costs one GetNext
// per object plus the last one, which the agent answers with an error status.
TEST(SnmpWalkOnNetSnmp, AnSnmpV1WalkEndsOnNoSuchName) {
  snmp_peers::NetSnmpAgent agent(".1.3.6.1.2.1.1");
  ASSERT_TRUE(agent.ready()) << "snmpd did not start";
  snmp::Session session = sessionTo("127.0.0.1", agent.port(), snmp::Version::kV1);
  auto walked = snmp::walk(session, "1.3.6.1.2.1.1");
  ASSERT_TRUE(walked) << walked.error().message();
  ASSERT_GE(walked->size(), 7u);
  EXPECT_EQ(walked->front().name, ".1.3.6.1.2.1.1.1.0");
  EXPECT_EQ(session.requests(), static_cast<int64_t>(walked->size()) + 1);

  // Past the view, the v1 agent only says noSuchName: one request, no Get.
  const int64_t before = session.requests();
  EXPECT_TRUE(snmp::walkMap(session, "1.3.6.1.2.1.43.5.1.1.17").empty());
  EXPECT_EQ(session.requests() - before, 1);

  // A v1 Get on an object outside the view comes back as a readable answer with error status 2
  // (noSuchName) and a variable holding no value, not as a failed call.
  auto missing = session.get("1.3.6.1.2.1.43.5.1.1.17.1");
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_EQ(missing->error_status, 2);
  ASSERT_EQ(missing->varbinds.size(), 1u);
  EXPECT_EQ(missing->varbinds[0].value, snmp::Value());
}

// A scripted agent serving `objects` (name, value) in order to GetNext, with
// `beyond` the name that follows the last one.
std::vector<std::string> serveInOrder(const snmp::Message& request,
                                      const std::vector<std::pair<std::string, int64_t>>& objects,
                                      const std::string& beyond) {
  // Objects must be listed in ascending OID order: a GetNext gets the first object strictly after
  // the name asked (by compareOids), and a name past the last object gets `beyond` with an integer
  // 0; any Get is answered noSuchObject.
  const std::string& asked = request.varbinds.at(0).name;
  if (request.pdu_type == snmp::PduType::kGetRequest) {
    return {responseTo(request, snmp::Value(), tag::kNoSuchObject)};
  }
  for (const auto& [name, value] : objects) {
    if (snmp::compareOids(name, asked) > 0)
      return {responseTo(request, value, tag::kInteger, name)};
  }
  return {responseTo(request, int64_t{0}, tag::kInteger, beyond)};
}

// Requests from index 2 on get no answer, with a 100 ms timeout.
TEST(SnmpWalkOnScriptedAgent, AWalkThatTimesOutHalfwayGivesNothing) {
  FakeAgent agent([](const snmp::Message& request, int index) -> std::vector<std::string> {
    if (index >= 2) return {};
    return serveInOrder(request,
                        {{".1.3.6.1.2.1.43.11.1.1.9.1.1", 10},
                         {".1.3.6.1.2.1.43.11.1.1.9.1.2", 20},
                         {".1.3.6.1.2.1.43.11.1.1.9.1.3", 30}},
                        ".1.3.6.1.2.1.43.12");
  });
  snmp::Session session =
      sessionTo("127.0.0.1", agent.port(), snmp::Version::kV2c, milliseconds(100));
  EXPECT_TRUE(snmp::walkMap(session, "1.3.6.1.2.1.43.11.1.1.9").empty());
  // Two answered GetNexts and the third that timed out make three requests; the two values already
  // received are dropped, so a walk that fails halfway gives an empty table, while walk itself
  // reports the timeout.
  EXPECT_EQ(session.requests(), 3);
  auto walked = snmp::walk(session, "1.3.6.1.2.1.43.11.1.1.9");
  ASSERT_FALSE(walked);
  EXPECT_NE(walked.error().message().find("aucune réponse SNMP"), std::string::npos);
}

// For each status the agent answers the first GetNext normally and the second with that error
// status; the walk stops there and keeps the object that came before, keyed "1" as the suffix
// after .1.3.6.1.4.1.9.
TEST(SnmpWalkOnScriptedAgent, EndsOnAnyStandardErrorStatusKeepingWhatCame) {
  for (int64_t status : {1, 5, 18}) {
    FakeAgent agent([status](const snmp::Message& request, int index) {
      if (index == 0) {
        return std::vector<std::string>{
            responseTo(request, int64_t{1}, tag::kInteger, ".1.3.6.1.4.1.9.1")};
      }
      return std::vector<std::string>{
          responseTo(request, int64_t{2}, tag::kInteger, ".1.3.6.1.4.1.9.2", 0, status)};
    });
    snmp::Session session = sessionTo("127.0.0.1", agent.port());
    snmp::LookupTable table = snmp::walkMap(session, ".1.3.6.1.4.1.9");
    ASSERT_EQ(table.size(), 1u) << status;
    EXPECT_EQ(snmp::asInt(table.at("1")), 1);
  }
}

// Answers are .9.1, .9.2 and so on by index, except at `stuck_at`, where the agent echoes the name
// asked or returns `answer_name`; the walk must fail on that very answer, so requests equal
// stuck_at + 1.
TEST(SnmpWalkOnScriptedAgent, AnAgentThatDoesNotAdvanceFailsTheWalk) {
  struct Case {
    const char* what;
    int stuck_at;             // index of the request answered badly
    const char* answer_name;  // empty: the name just asked for
    const char* message;
  };
  // Case three answers .9.1 after .9.2 was asked, which is behind, not merely equal; the messages
  // show the asked name normalised with a leading dot.
  const Case cases[] = {
      {"same name at once", 0, "", "l'agent SNMP n'avance pas après .1.3.6.1.4.1.9"},
      {"same name later", 1, "", "l'agent SNMP n'avance pas après .1.3.6.1.4.1.9.1"},
      {"earlier name inside", 2, ".1.3.6.1.4.1.9.1",
       "l'agent SNMP revient en arrière après .1.3.6.1.4.1.9.2"},
  };
  for (const Case& c : cases) {
    FakeAgent agent([&c](const snmp::Message& request, int index) {
      const std::string& asked = request.varbinds.at(0).name;
      std::string name = ".1.3.6.1.4.1.9." + std::to_string(index + 1);
      // An empty `answer_name` means echo back the name the walk just asked for.
      if (index == c.stuck_at) name = *c.answer_name ? c.answer_name : asked;
      return std::vector<std::string>{responseTo(request, int64_t{index}, tag::kInteger, name)};
    });
    snmp::Session session = sessionTo("127.0.0.1", agent.port());
    auto walked = snmp::walk(session, "1.3.6.1.4.1.9");
    ASSERT_FALSE(walked) << c.what;
    EXPECT_EQ(walked.error().message(), c.message);
    EXPECT_EQ(session.requests(), c.stuck_at + 1) << c.what;
  }
}

// The first GetNext leaves the subtree at once (.1.3.6.1.4.1.10), so each case costs that GetNext
// plus the Get on the root; the Get counts only for a value of a normal type under exactly the
// root's name, so Null, noSuchInstance and an answer under .10 all give an empty table.
TEST(SnmpWalkOnScriptedAgent, TheRootGetCountsOnlyAnObjectWithAValue) {
  struct Case {
    uint8_t type;
    snmp::Value value;
    std::string name;
    size_t expected;
  };
  const Case cases[] = {
      {tag::kInteger, int64_t{5}, ".1.3.6.1.4.1.9", 1},
      {tag::kNull, snmp::Value(), ".1.3.6.1.4.1.9", 0},
      {tag::kNoSuchInstance, snmp::Value(), ".1.3.6.1.4.1.9", 0},
      {tag::kInteger, int64_t{5}, ".1.3.6.1.4.1.10", 0},
  };
  for (const Case& c : cases) {
    FakeAgent agent([&c](const snmp::Message& request, int) {
      if (request.pdu_type == snmp::PduType::kGetRequest) {
        return std::vector<std::string>{responseTo(request, c.value, c.type, c.name)};
      }
      return std::vector<std::string>{
          responseTo(request, int64_t{1}, tag::kInteger, ".1.3.6.1.4.1.10")};
    });
    snmp::Session session = sessionTo("127.0.0.1", agent.port());
    EXPECT_EQ(snmp::walkMap(session, "1.3.6.1.4.1.9").size(), c.expected) << c.name;
    EXPECT_EQ(session.requests(), 2);
  }
}

// Signed values pass through, unsigned ones are read as two's complement (all bits set gives -1,
// 2^63 gives the minimum), strings parse only as plain decimal with an optional sign and give 0 on
// spaces, hex, a lone sign or overflow, and Octets and the empty Value give 0.
TEST(SnmpValues, AsIntByKind) {
  struct Case {
    snmp::Value value;
    int64_t expected;
  };
  const Case cases[] = {
      {snmp::Value(), 0},
      {int64_t{-3}, -3},
      {uint64_t{4294967295}, 4294967295},
      {std::numeric_limits<uint64_t>::max(), -1},
      {uint64_t{1} << 63, std::numeric_limits<int64_t>::min()},
      {std::string("42"), 42},
      {std::string("+42"), 42},
      {std::string("-42"), -42},
      {std::string(" 42"), 0},
      {std::string("42 "), 0},
      {std::string("0x2A"), 0},
      {std::string("-"), 0},
      {std::string("9223372036854775807"), std::numeric_limits<int64_t>::max()},
      {std::string("9223372036854775808"), 0},
      {std::string("-9223372036854775808"), std::numeric_limits<int64_t>::min()},
      {std::string("-9223372036854775809"), 0},
      {snmp::Octets{"42"}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(snmp::asInt(c.value), c.expected);
}

// Octets and strings lose surrounding whitespace, the multi-byte sequences of the third case
// included, while NUL and the byte 0xFF are kept; integers print as decimal, unsigned ones without
// a sign.
TEST(SnmpValues, AsStringByKind) {
  struct Case {
    snmp::Value value;
    std::string expected;
  };
  const Case cases[] = {
      {snmp::Value(), ""},
      {snmp::Octets{"  SN123\r\n"}, "SN123"},
      {snmp::Octets{"\xC2\xA0SN\xE2\x80\x83"}, "SN"},
      {snmp::Octets{std::string("SN\0", 3)}, std::string("SN\0", 3)},
      {snmp::Octets{"\xFFSN "}, "\xFFSN"},
      {std::string(" .1.3.6 "), ".1.3.6"},
      {int64_t{7}, "7"},
      {int64_t{-7}, "-7"},
      {std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
  };
  for (const Case& c : cases) EXPECT_EQ(snmp::asString(c.value), c.expected);
}

// Entries are tried in table order; blanks and the empty Value are skipped, and an empty table or
// one with only such entries gives "".
TEST(SnmpValues, FirstStringSkipsEmptyEntries) {
  EXPECT_EQ(snmp::firstString({}), "");
  EXPECT_EQ(snmp::firstString({{"1", snmp::Octets{" \t"}}, {"2", snmp::Value()}}), "");
  EXPECT_EQ(snmp::firstString({{"1", snmp::Octets{" "}}, {"2", snmp::Octets{" X1 "}}}), "X1");
}

// Only the text "1" after trimming whitespace selects v1; every other text, the empty one
// included, falls back to v2c.
TEST(SnmpValues, VersionOneOnlyForTheTextOne) {
  EXPECT_EQ(snmp::snmpVersion("1"), snmp::Version::kV1);
  EXPECT_EQ(snmp::snmpVersion(" 1\t"), snmp::Version::kV1);
  for (const char* other : {"", "2c", "2", "3", "1c", "v1", "11"}) {
    EXPECT_EQ(snmp::snmpVersion(other), snmp::Version::kV2c) << other;
  }
}

}  // namespace

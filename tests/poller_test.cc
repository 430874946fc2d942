// The poller against snmpsim serving printer data files, through a relay that
// counts the requests a poll makes.
#include "poller.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "peers/snmp_agents.h"

namespace ts = testing_support;

namespace {

// Each case pairs a supply description with the colour normColor must return. "K" and "k toner"
// give black while "Toner K" gives none, so a K only counts when it leads the name. In
// "Cyan/Magenta" and "Black and Cyan" the expected colour is the first one named.
TEST(Poller, NormColor) {
  const std::pair<const char*, const char*> cases[] = {
      {"Toner Noir", "black"},   {"BLACK CARTRIDGE", "black"}, {"K", "black"},
      {"k toner", "black"},      {"Toner K", ""},              {"Cyan/Magenta", "cyan"},
      {"Jaune", "yellow"},       {"MAGENTA", "magenta"},       {"Black and Cyan", "black"},
      {"\xE2\x84\xAA", "black"},  // KELVIN SIGN lowers to k
      {"NOİR", "black"},          {"other", ""},               {"", ""},
  };
  // The name is streamed after the expectation so that a failing case can be told apart from the
  // others.
  for (const auto& [name, colour] : cases) EXPECT_EQ(normColor(name), colour) << name;
}

// For 29/100 the expected percent is 28, not 29. The cases therefore pin the exact result of
// dividing before scaling, and a rewrite to level * 100 / max would fail them.
TEST(Poller, LevelPercentDividesFirstAndClamps) {
  struct Case {
    int64_t level, max, percent, capacity;
  };
  // A negative level, or a zero or negative max, expects percent -1 and capacity 0. A level above
  // max clamps to 100, and INT64_MAX/1 must clamp too rather than overflow.
  const Case cases[] = {
      {29, 100, 28, 100}, {57, 100, 56, 100}, {58, 100, 57, 100}, {150, 100, 100, 100},
      {0, 100, 0, 100},   {-3, 100, -1, 0},   {40, -2, -1, 0},    {40, 0, -1, 0},
      {INT64_MAX, 1, 100, 1}, {1, INT64_MAX, 0, INT64_MAX},
  };
  for (const Case& c : cases) {
    auto [percent, capacity] = levelPercent(c.level, c.max);
    EXPECT_EQ(percent, c.percent) << c.level << "/" << c.max;
    EXPECT_EQ(capacity, c.capacity) << c.level << "/" << c.max;
  }
}

// Forwards datagrams between the poller and an agent, counting the requests.
class CountingRelay {
 public:
  // front_ takes a free loopback port that the poller is pointed at. back_ is connected to the
  // agent, so the thread can use plain send and recv on it.
  explicit CountingRelay(int agent_port) {
    front_ = bound(0);
    back_ = bound(0);
    sockaddr_in agent = loopback(agent_port);
    connect(back_, reinterpret_cast<sockaddr*>(&agent), sizeof agent);
    thread_ = std::thread([this] { relay(); });
  }
  // done_ is set and the thread joined before the sockets close, so the relay loop never polls a
  // closed descriptor.
  ~CountingRelay() {
    done_ = true;
    thread_.join();
    close(front_);
    close(back_);
  }
  // The front socket was bound to port 0, so its real port is read back from the kernel.
  int port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(front_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }
  int requests() const { return requests_; }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }
  // Port 0 lets the kernel pick a free port.
  static int bound(int port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = loopback(port);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
  }
  // client holds the last sender seen on the front socket, and every reply from the agent goes
  // back to that address, so the relay serves one poller at a time.
  void relay() {
    sockaddr_in client{};
    char buffer[65536];
    while (!done_) {
      pollfd fds[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
      // The 50 ms poll timeout lets the loop notice done_ within about that long.
      if (poll(fds, 2, 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        socklen_t length = sizeof client;
        ssize_t n = recvfrom(front_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&client),
                             &length);
        if (n <= 0) continue;
        // A request is counted before it is forwarded, whether the forwarding succeeds or not.
        ++requests_;
        // Fails when an ICMP refusal came back: the request is still counted.
        send(back_, buffer, static_cast<size_t>(n), 0);
      }
      if (fds[1].revents & POLLIN) {
        ssize_t n = recv(back_, buffer, sizeof buffer, 0);
        if (n > 0) {
          sendto(front_, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&client),
                 sizeof client);
        }
      }
    }
  }

  int front_, back_;
  std::atomic<bool> done_{false};
  // Atomic because the test thread reads the count while the relay thread increments it.
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// Keeps the text before the first '|' of a snmprec line and splits it on dots. For example,
// "1.3.6.1.2.1.1.1.0|4|x" gives {1,3,6,1,2,1,1,1,0}.
std::vector<uint32_t> oidOf(const std::string& line) {
  std::vector<uint32_t> oid;
  std::stringstream parts(line.substr(0, line.find('|')));
  for (std::string part; std::getline(parts, part, '.');) oid.push_back(std::stoul(part));
  return oid;
}

// What a poll costs by the walk rules: n + 1 requests for a column of n
// objects; for a missing column 2 (the GetNext that lands beyond it and the Get
// of the column), or 1 when nothing follows it (the answer is endOfMibView);
// and the counter Get.
int expectedRequests(const std::string& device) {
  // These are the seven printer MIB columns the walk visits.
  const std::vector<std::vector<uint32_t>> columns = {
      {1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 17}, {1, 3, 6, 1, 2, 1, 43, 11, 1, 1, 5},
      {1, 3, 6, 1, 2, 1, 43, 11, 1, 1, 6}, {1, 3, 6, 1, 2, 1, 43, 11, 1, 1, 8},
      {1, 3, 6, 1, 2, 1, 43, 11, 1, 1, 9}, {1, 3, 6, 1, 2, 1, 43, 11, 1, 1, 3},
      {1, 3, 6, 1, 2, 1, 43, 12, 1, 1, 4}};
  std::vector<std::vector<uint32_t>> objects;
  // Blank lines of the device file are skipped, so they add no objects.
  std::stringstream data(ts::readFile(snmp_peers::deviceFile(device)));
  for (std::string line; std::getline(data, line);) {
    if (!line.empty()) objects.push_back(oidOf(line));
  }
  // The total starts at 1 for the counter Get.
  int total = 1;
  for (const auto& column : columns) {
    int inside = 0;
    bool beyond = false;
    for (const auto& oid : objects) {
      // An object lies inside a column only if its OID is strictly longer and starts with the
      // column's OID.
      bool below = oid.size() > column.size() && std::equal(column.begin(), column.end(), oid.begin());
      inside += below;
      // std::vector's operator> compares lexicographically, so this is true for any object that
      // comes after the column in OID order.
      beyond = beyond || (!below && oid > column);
    }
    // A column with 4 objects costs 5 requests. An empty column costs 2 if some object follows it,
    // otherwise 1.
    total += inside > 0 ? inside + 1 : (beyond ? 2 : 1);
  }
  return total;
}

// Port and timeout are set after applyDefaults, so these are the values the poll uses.
std::unique_ptr<Config> printerConfig(int port, std::vector<std::string> printers) {
  auto cfg = std::make_unique<Config>();
  cfg->Printers = std::move(printers);
  cfg->applyDefaults();
  cfg->SNMP.Port = static_cast<uint16_t>(port);
  cfg->SNMP.TimeoutS = 2;
  return cfg;
}

// An empty optional means the reading must not carry that field, and an empty raw means no Raw at
// all.
struct Expected {
  std::string type, colour;
  std::optional<int64_t> niveau, capacite, total;
  std::string raw;
};

void expectReadings(const std::vector<Releve>& releves, const std::string& serial,
                    const std::vector<Expected>& expected) {
  ASSERT_EQ(releves.size(), expected.size());
  for (size_t i = 0; i < releves.size(); ++i) {
    SCOPED_TRACE(i);
    const Releve& r = releves[i];
    EXPECT_EQ(r.NumeroSerie, serial);
    EXPECT_EQ(r.Type, expected[i].type);
    EXPECT_EQ(r.Couleur, expected[i].colour);
    EXPECT_EQ(r.Niveau, expected[i].niveau);
    EXPECT_EQ(r.Capacite, expected[i].capacite);
    EXPECT_EQ(r.CompteurTotal, expected[i].total);
    // Raw is serialised with json::Writer and compared as text, so key order and escaping must
    // match exactly.
    EXPECT_EQ(r.Raw ? json::Writer().value(*r.Raw).take() : "", expected[i].raw);
    // All readings of one poll must share the first reading's timestamp, and that timestamp has a
    // fixed length of 19 characters.
    EXPECT_EQ(r.ReleveAt, releves[0].ReleveAt);
    EXPECT_EQ(r.ReleveAt.size(), 19u);
  }
}

TEST(Poller, ColourMultifunction) {
  snmp_peers::SimulatedDevice device("colour-mfp");
  ASSERT_TRUE(device.ready());
  // The poll goes through the relay's port so that every request it makes is counted.
  CountingRelay relay(device.port());
  auto releves = PollPrinter(*printerConfig(relay.port(), {}), "127.0.0.1");
  ASSERT_TRUE(releves) << releves.error().message();
  expectReadings(*releves, "CMFP5500-000123",
                 {{"toner", "black", 28, 100, {}, R"({"desc":"TK-5240K","level":29,"max":100})"},
                  {"toner", "cyan", 56, 100, {}, R"({"desc":"TK-5240C","level":57,"max":100})"},
                  {"toner", "magenta", 57, 100, {}, R"({"desc":"TK-5240M","level":58,"max":100})"},
                  {"toner", "yellow", 0, 100, {}, R"({"desc":"TK-5240Y","level":0,"max":100})"},
                  {"compteur", "", {}, {}, 123456, ""}});
  // Any extra or missing request beyond the walk rules fails the test.
  EXPECT_EQ(relay.requests(), expectedRequests("colour-mfp"));
}

// When a reading has a negative level or max, the test expects no Niveau or Capacite but still
// expects the raw values. A level of 150 out of 100 is clamped to 100.
TEST(Poller, QuirkyDevice) {
  snmp_peers::SimulatedDevice device("quirky-device");
  ASSERT_TRUE(device.ready());
  CountingRelay relay(device.port());
  auto releves = PollPrinter(*printerConfig(relay.port(), {}), "127.0.0.1");
  ASSERT_TRUE(releves) << releves.error().message();
  expectReadings(
      *releves, "QK-0042",
      {{"toner", "black", {}, {}, {}, R"({"desc":"Toner Noir","level":-3,"max":100})"},
       {"toner", "cyan", {}, {}, {}, R"({"desc":"Cyan/Magenta","level":40,"max":-2})"},
       {"toner", "black", 100, 100, {},
        R"({"desc":"Toner \u003cNoir\u003e \u0026 Co\u0000","level":150,"max":100})"},
       {"toner", "", 0, 100, {}, R"({"desc":"Toner K","level":0,"max":100})"}});
  EXPECT_EQ(relay.requests(), expectedRequests("quirky-device"));
}

TEST(Poller, MonoPrinterAndDevicesThatAreNotPrinters) {
  snmp_peers::SimulatedDevice mono("mono-printer", "127.0.0.1");
  // Both devices share one port on different loopback addresses.
  snmp_peers::SimulatedDevice other("network-switch", "127.0.0.2", mono.port());
  ASSERT_TRUE(mono.ready() && other.ready());
  CountingRelay relay(mono.port());
  auto cfg = printerConfig(mono.port(), {" 127.0.0.1 ", "", "127.0.0.2"});
  PollResult all = PollAll(*cfg, "");
  ASSERT_EQ(all.errors.size(), 1u);
  EXPECT_EQ(all.errors[0].message(),
            "127.0.0.2 : aucun toner/compteur lisible (SNMP injoignable ou MIB non standard)");
  ASSERT_FALSE(all.releves.empty());
  EXPECT_EQ(all.releves.back().Type, "compteur");

  // Filtering on "compteur" leaves only the counter reading of the mono printer, while the switch
  // still reports its error.
  PollResult counters = PollAll(*cfg, "compteur");
  ASSERT_EQ(counters.releves.size(), 1u);
  EXPECT_EQ(counters.releves[0].NumeroSerie, all.releves.back().NumeroSerie);
  EXPECT_EQ(counters.errors.size(), 1u);

  // The relay is only used for this last poll. PollAll above goes straight to mono.port(), so
  // those requests are not counted.
  auto mono_releves = PollPrinter(*printerConfig(relay.port(), {}), "127.0.0.1");
  ASSERT_TRUE(mono_releves);
  EXPECT_EQ(relay.requests(), expectedRequests("mono-printer"));
}

// With a 1-second timeout the poll takes about 8 seconds.
TEST(Poller, SilentPrinterCostsOneTimeoutPerOperation) {
  CountingRelay relay(ts::freeUdpPort());  // forwards into a port where nothing listens
  auto cfg = printerConfig(relay.port(), {});
  cfg->SNMP.TimeoutS = 1;
  cfg->SNMP.Retries = -4;
  auto releves = PollPrinter(*cfg, "127.0.0.1");
  ASSERT_FALSE(releves);
  EXPECT_EQ(releves.error().message(),
            "127.0.0.1 : aucun toner/compteur lisible (SNMP injoignable ou MIB non standard)");
  // 8 is one request for each of the seven columns plus the counter Get. With Retries at -4, no
  // request is expected to be sent twice.
  EXPECT_EQ(relay.requests(), 8);
}

}  // namespace

// The subnet scan: ranges and local subnets as pure functions, probes of real
// snmpsim agents on loopback, and the built agent scanning inside network
// namespaces made by the test (the only non-loopback traffic allowed).
#include "scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>

#include "config.h"
#include "peers/snmp_agents.h"
#include "support/netns.h"
#include "support/process.h"

namespace ts = testing_support;

namespace {

// Returns the hosts, or an empty list after recording a non-fatal failure with the parser's
// message, so a bad range fails the caller's size check instead of dereferencing an error.
std::vector<std::string> hostsOf(const std::string& cidr) {
  Result<std::vector<std::string>> hosts = hostsFromCIDR(cidr);
  EXPECT_TRUE(hosts) << cidr << ": " << hosts.status().message();
  return hosts ? *hosts : std::vector<std::string>{};
}

TEST(ScanRanges, HostsOfARange) {
  struct Case {
    std::string cidr;
    std::size_t count;
    std::string first;
    std::string last;
  };
  const std::vector<Case> cases = {
      {"192.168.1.0/30", 2, "192.168.1.1", "192.168.1.2"},
      {"192.168.1.4/31", 2, "192.168.1.4", "192.168.1.5"},
      {"192.168.1.9/32", 1, "192.168.1.9", "192.168.1.9"},
      {"192.168.1.77/24", 254, "192.168.1.1", "192.168.1.254"},
      {"10.1.2.3/22", 1022, "10.1.0.1", "10.1.3.254"},
      {"10.0.255.255/16", 65534, "10.0.0.1", "10.0.255.254"},
      // The top of the address space: the walk must not wrap to 0.0.0.0.
      {"255.255.255.255/32", 1, "255.255.255.255", "255.255.255.255"},
      {"255.255.255.254/31", 2, "255.255.255.254", "255.255.255.255"},
      {"255.255.255.0/24", 254, "255.255.255.1", "255.255.255.254"},
      {"255.255.0.0/16", 65534, "255.255.0.1", "255.255.255.254"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> hosts = hostsOf(c.cidr);
    ASSERT_EQ(hosts.size(), c.count) << c.cidr;
    EXPECT_EQ(hosts.front(), c.first) << c.cidr;
    EXPECT_EQ(hosts.back(), c.last) << c.cidr;
  }
  // A /29 spans .0 to .7, so its hosts are .1 through .6, listed in increasing order.
  EXPECT_EQ(hostsOf("192.168.1.0/29"),
            (std::vector<std::string>{"192.168.1.1", "192.168.1.2", "192.168.1.3", "192.168.1.4",
                                      "192.168.1.5", "192.168.1.6"}));
  std::vector<std::string> top = hostsOf("255.255.255.0/24");
  // Ordering at the top of the address space is checked with ipLess, the same numeric comparator
  // used to sort scan results.
  EXPECT_TRUE(std::is_sorted(top.begin(), top.end(), ipLess));
}

TEST(ScanRanges, RefusedRanges) {
  const std::string malformed = "adresse mal formée (a.b.c.d attendue)";
  const std::string no_prefix = "longueur de préfixe manquante (forme attendue : a.b.c.d/n)";
  const std::string bad_prefix = "longueur de préfixe invalide (de 0 à 32 attendue)";
  // A leading space fails as a malformed address and a trailing one as a bad prefix, so each side
  // of the slash is validated untrimmed. Octets above 255, leading zeros and wrong dot counts are
  // malformed. IPv6 text is parsed with its own 0 to 128 prefix limit before being refused. Any
  // IPv4 prefix shorter than /16 is too large.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" 192.168.1.0/24", "CIDR invalide \" 192.168.1.0/24\" : " + malformed},
      {"192.168.1.0/24 ", "CIDR invalide \"192.168.1.0/24 \" : " + bad_prefix},
      {"", "CIDR invalide \"\" : " + no_prefix},
      {"192.168.1.0", "CIDR invalide \"192.168.1.0\" : " + no_prefix},
      {"192.168.1.0/", "CIDR invalide \"192.168.1.0/\" : " + bad_prefix},
      {"192.168.1.0/33", "CIDR invalide \"192.168.1.0/33\" : " + bad_prefix},
      {"192.168.1.0/+24", "CIDR invalide \"192.168.1.0/+24\" : " + bad_prefix},
      {"192.168.1.256/24", "CIDR invalide \"192.168.1.256/24\" : " + malformed},
      {"192.168.01.0/24", "CIDR invalide \"192.168.01.0/24\" : " + malformed},
      {"192.168.1/24", "CIDR invalide \"192.168.1/24\" : " + malformed},
      {"192.168.1.0.0/24", "CIDR invalide \"192.168.1.0.0/24\" : " + malformed},
      {"réseau\t/24", "CIDR invalide \"réseau\\t/24\" : " + malformed},
      {"2001:db8:::/64", "CIDR invalide \"2001:db8:::/64\" : " + malformed},
      {"2001:db8::/129",
       "CIDR invalide \"2001:db8::/129\" : longueur de préfixe invalide (de 0 à 128 attendue)"},
      {"2001:db8::/64", "plage IPv6 \"2001:db8::/64\" refusée : le balayage ne couvre que l'IPv4"},
      {"::ffff:192.168.1.0/120",
       "plage IPv6 \"::ffff:192.168.1.0/120\" refusée : le balayage ne couvre que l'IPv4"},
      {"10.0.0.0/15", "plage \"10.0.0.0/15\" trop grande : au plus /16 (65 536 adresses)"},
      {"0.0.0.0/0", "plage \"0.0.0.0/0\" trop grande : au plus /16 (65 536 adresses)"},
  };
  for (const auto& [cidr, message] : cases) {
    Result<std::vector<std::string>> hosts = hostsFromCIDR(cidr);
    ASSERT_FALSE(hosts) << cidr;
    EXPECT_EQ(hosts.error().message(), message);
  }
  // The parser's error stays attached as the cause.
  Result<std::vector<std::string>> hosts = hostsFromCIDR("192.168.1.0");
  ASSERT_FALSE(hosts);
  // The outer message puts the quoted input in front; the parser's own message stays reachable
  // through cause().
  ASSERT_NE(hosts.error().cause(), nullptr);
  EXPECT_EQ(hosts.error().cause()->message(), no_prefix);
}

TEST(ScanRanges, AddressArithmeticCarries) {
  std::vector<uint8_t> ip = {10, 0, 0, 255};
  incIP(ip);
  EXPECT_EQ(ip, (std::vector<uint8_t>{10, 0, 1, 0}));
  ip = {10, 255, 255, 255};
  incIP(ip);
  EXPECT_EQ(ip, (std::vector<uint8_t>{11, 0, 0, 0}));
  ip = {255, 255, 255, 255};
  incIP(ip);
  EXPECT_EQ(ip, (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(ScanRanges, AddressesSortNumerically) {
  std::vector<std::string> ips = {"10.0.1.1", "10.0.0.10",     "192.168.0.1",
                                  "10.0.0.9", "9.255.255.255", "255.0.0.0"};
  std::sort(ips.begin(), ips.end(), ipLess);
  EXPECT_EQ(ips, (std::vector<std::string>{"9.255.255.255", "10.0.0.9", "10.0.0.10", "10.0.1.1",
                                           "192.168.0.1", "255.0.0.0"}));
  // Equal addresses are not less than each other, as the strict weak ordering required by
  // std::sort demands.
  EXPECT_FALSE(ipLess("10.0.0.9", "10.0.0.9"));
  // Either text not an address: byte order.
  EXPECT_TRUE(ipLess("10.0.0.10 ", "10.0.0.9"));
  EXPECT_TRUE(ipLess("10.0.0.9", "zz"));
  EXPECT_FALSE(ipLess("zz", "10.0.0.9"));
}

// Builds an interface address from raw address and mask bytes of any length; the candidate test
// also passes 16-byte addresses through it.
platform::InterfaceAddress v4(std::vector<uint8_t> ip, std::vector<uint8_t> mask) {
  return {std::move(ip), std::move(mask)};
}

// This is an IPv4-mapped IPv6 address: ten zero bytes, two 0xff bytes, then the four IPv4 bytes.
std::vector<uint8_t> mapped(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d};
}

TEST(ScanCandidates, OnlySmallIPv4SubnetsOfTheInterfaces) {
  const std::vector<uint8_t> slash24 = {255, 255, 255, 0};
  const std::vector<platform::InterfaceAddress> listed = {
      v4({127, 0, 0, 1}, {255, 0, 0, 0}),
      v4({192, 168, 1, 77}, slash24),
      v4({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, std::vector<uint8_t>(16, 0xff)),
      v4({192, 168, 1, 77}, slash24),           // listed twice: kept once
      v4({192, 168, 1, 78}, slash24),           // another interface of the same network
      v4({10, 8, 0, 5}, {}),                    // no mask
      v4({10, 9, 0, 5}, {255, 255, 0, 255}),    // not contiguous
      v4({172, 16, 4, 1}, {255, 255, 248, 0}),  // /21: too wide
      v4({172, 16, 8, 1}, {255, 255, 252, 0}),  // /22
      v4({172, 16, 9, 9}, {255, 255, 255, 255}),
      v4(mapped(198, 51, 100, 7), {255, 255, 255, 128}),
      v4(mapped(127, 0, 0, 2), {255, 255, 255, 0}),
      v4(mapped(198, 51, 100, 9), std::vector<uint8_t>(16, 0xff)),  // mask not 32 bits long
      v4({10, 10, 0, 1}, {0, 0, 0, 0}),
  };
  // Kept, in listing order, is each distinct address text with a contiguous IPv4 mask of /22 or
  // narrower, written with its host address; two interfaces on one network both stay. Dropped are
  // loopback (plain or mapped), plain IPv6, exact duplicates, and masks that are missing,
  // non-contiguous, all zero or wider than /22. A mapped address whose mask is 16 bytes long is
  // also dropped. A mapped address with a 4-byte mask comes out as plain IPv4.
  EXPECT_EQ(candidateCIDRs(listed),
            (std::vector<std::string>{"192.168.1.77/24", "192.168.1.78/24", "172.16.8.1/22",
                                      "172.16.9.9/32", "198.51.100.7/25"}));
  EXPECT_TRUE(candidateCIDRs({}).empty());
}

TEST(ScanTable, WidthsAndCutCountCharacters) {
  // Widths count characters, not bytes: É and é each take two bytes in UTF-8.
  const std::string long_descr = "É" + std::string(48, 'a') + "é" + "zzz";  // 53 characters
  const std::vector<Discovered> results = {
      {"10.0.0.9", "SÉRIE-Ü", long_descr, true},
      {"10.0.0.10", "", "Commutateur", false},
      {"10.0.0.11", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "", true},
  };
  // Columns are padded to 16 and 22 characters, each followed by one space, so the 26-letter
  // serial only pushes the rest right by one space. The 53-character description is cut to its
  // first 50 (É, 48 a's and é), losing zzz. An empty description still gets the "  [copieur]"
  // suffix.
  EXPECT_EQ(scanTable(results),
            "IP               N° SÉRIE               DESCRIPTION\n"
            "10.0.0.9         SÉRIE-Ü                É" +
                std::string(48, 'a') +
                "é  [copieur]\n"
                "10.0.0.10        —                      Commutateur\n"
                "10.0.0.11        ABCDEFGHIJKLMNOPQRSTUVWXYZ   [copieur]\n"
                "\n3 équipement(s) SNMP, dont 2 copieur(s).\n");
  EXPECT_EQ(scanTable({}),
            "IP               N° SÉRIE               DESCRIPTION\n"
            "\n0 équipement(s) SNMP, dont 0 copieur(s).\n");
  // Only the empty text is replaced by a dash; a single space is kept as it is.
  EXPECT_EQ(dash(""), "—");
  EXPECT_EQ(dash(" "), " ");
}

// Four simulated devices on loopback addresses sharing one port; the other
// addresses of 127.0.0.0/28 refuse at once.
class ScanOnLoopback : public ::testing::Test {
 protected:
  // The devices are created once for the whole suite, all on one free UDP port at their own
  // loopback addresses; each test only checks they are ready.
  static void SetUpTestSuite() {
    const int port = ts::freeUdpPort();
    // A static pointer keeps the devices alive from suite setup to suite teardown rather than
    // recreating them for each test.
    devices_ = new std::vector<std::unique_ptr<snmp_peers::SimulatedDevice>>;
    for (const auto& [device, address] :
         std::vector<std::pair<std::string, std::string>>{{"colour-mfp", "127.0.0.2"},
                                                          {"network-switch", "127.0.0.9"},
                                                          {"mono-printer", "127.0.0.10"},
                                                          {"quirky-device", "127.0.0.12"}}) {
      devices_->push_back(std::make_unique<snmp_peers::SimulatedDevice>(device, address, port));
    }
  }
  static void TearDownTestSuite() {
    delete devices_;
    devices_ = nullptr;
  }

  void SetUp() override {
    for (const auto& device : *devices_) ASSERT_TRUE(device->ready()) << device->address();
    // Each test loads its configuration from its own temporary directory, so a save in one test is
    // not seen by another.
    Result<std::unique_ptr<Config>> loaded = LoadConfig(dir_.file("config.json"));
    ASSERT_TRUE(loaded) << loaded.status().message();
    config_ = std::move(*loaded);
    // All devices share one port, so the first one's port serves for all; the one-second timeout
    // keeps the silent addresses of the /28 from slowing the scan.
    config_->SNMP.Port = static_cast<uint16_t>(devices_->front()->port());
    config_->SNMP.TimeoutS = 1;
  }

  static std::vector<std::unique_ptr<snmp_peers::SimulatedDevice>>* devices_;
  ts::TempDir dir_;
  std::unique_ptr<Config> config_;
};

std::vector<std::unique_ptr<snmp_peers::SimulatedDevice>>* ScanOnLoopback::devices_ = nullptr;

const char kLoopbackTable[] =
    "IP               N° SÉRIE               DESCRIPTION\n"
    "127.0.0.2        CMFP5500-000123        Orvane Test ColorMFP 5500 (multifonction couleur)  "
    "[copieur]\n"
    "127.0.0.9        —                      Orvane Test Switch 24 ports\n"
    "127.0.0.10       MONO4020-77            Orvane Test Mono 4020 laser  [copieur]\n"
    "127.0.0.12       QK-0042                Orvane Test Quirky 900  [copieur]\n"
    "\n4 équipement(s) SNMP, dont 3 copieur(s).\n";

TEST_F(ScanOnLoopback, AnswersComeSortedByAddress) {
  // Results come back in numeric address order (.9 before .10 and .12), not in text order.
  Result<std::vector<Discovered>> found = ScanSubnet(*config_, "127.0.0.0/28");
  ASSERT_TRUE(found) << found.status().message();
  ASSERT_EQ(found->size(), 4u);
  const std::vector<std::string> ips = {"127.0.0.2", "127.0.0.9", "127.0.0.10", "127.0.0.12"};
  for (std::size_t i = 0; i < ips.size(); ++i) EXPECT_EQ((*found)[i].IP, ips[i]);
  // The switch answers without a serial number and is still listed, only not as a printer.
  EXPECT_EQ((*found)[1].Serial, "");
  EXPECT_EQ((*found)[1].Descr, "Orvane Test Switch 24 ports");
  EXPECT_FALSE((*found)[1].IsPrinter);
  EXPECT_EQ((*found)[3].Serial, "QK-0042");
  EXPECT_TRUE((*found)[3].IsPrinter);

  // The wrong community is silence.
  config_->SNMP.Community = "private";
  EXPECT_FALSE(probe(*config_, "127.0.0.2"));
}

TEST_F(ScanOnLoopback, TableAndHintWithoutSave) {
  config_->Printers = std::vector<std::string>{"127.0.0.2"};
  const std::string saved = ts::readFile(dir_.file("config.json"));
  ScanOutcome outcome = runScan(*config_, "127.0.0.0/28", false);
  EXPECT_EQ(outcome.fatal, "");
  EXPECT_EQ(outcome.out, std::string(kLoopbackTable) +
                             "Relancez avec -save pour ajouter les copieurs à config.printers, ou "
                             "éditez le fichier à la main.\n");
  EXPECT_EQ(ts::readFile(dir_.file("config.json")), saved);

  // No copier: the totals line ends the output.
  outcome = runScan(*config_, "127.0.0.9/32", false);
  EXPECT_EQ(outcome.out,
            "IP               N° SÉRIE               DESCRIPTION\n"
            "127.0.0.9        —                      Orvane Test Switch 24 ports\n"
            "\n1 équipement(s) SNMP, dont 0 copieur(s).\n");
}

TEST_F(ScanOnLoopback, SaveAddsNewCopiersByExactText) {
  config_->Printers = std::vector<std::string>{"127.0.0.10", " 127.0.0.2"};
  ScanOutcome outcome = runScan(*config_, "127.0.0.0/28", true);
  EXPECT_EQ(outcome.fatal, "");
  EXPECT_EQ(outcome.out,
            std::string(kLoopbackTable) + "2 copieur(s) ajouté(s) à config.printers.\n");
  const std::vector<std::string> expected = {"127.0.0.10", " 127.0.0.2", "127.0.0.2", "127.0.0.12"};
  EXPECT_EQ(config_->Printers, expected);
  Result<std::unique_ptr<Config>> reloaded = LoadConfig(dir_.file("config.json"));
  ASSERT_TRUE(reloaded);
  EXPECT_EQ((*reloaded)->Printers, expected);

  // Nothing new: saved all the same.
  std::filesystem::remove(dir_.file("config.json"));
  outcome = runScan(*config_, "127.0.0.0/28", true);
  EXPECT_EQ(outcome.out,
            std::string(kLoopbackTable) + "0 copieur(s) ajouté(s) à config.printers.\n");
  ASSERT_TRUE(std::filesystem::exists(dir_.file("config.json")));
  EXPECT_EQ(config_->Printers, expected);
}

TEST_F(ScanOnLoopback, FailedSaveIsFatalAfterTheTable) {
  config_->Printers.reset();
  // Printers is made absent and the path points into a directory that does not exist, so the save
  // must fail.
  config_->path = dir_.file("missing/config.json");
  // The /30 from .8 holds hosts .9 and .10 only. The table is printed in full first, then the
  // failure goes to fatal with its prefix and a nonempty cause.
  ScanOutcome outcome = runScan(*config_, "127.0.0.8/30", true);
  EXPECT_EQ(outcome.out,
            "IP               N° SÉRIE               DESCRIPTION\n"
            "127.0.0.9        —                      Orvane Test Switch 24 ports\n"
            "127.0.0.10       MONO4020-77            Orvane Test Mono 4020 laser  [copieur]\n"
            "\n2 équipement(s) SNMP, dont 1 copieur(s).\n");
  EXPECT_EQ(outcome.fatal.rfind("sauvegarde config : ", 0), 0u) << outcome.fatal;
  EXPECT_GT(outcome.fatal.size(), std::string("sauvegarde config : ").size());
}

TEST_F(ScanOnLoopback, RefusedRangeProbesNothing) {
  for (const auto& [subnet, message] : std::vector<std::pair<std::string, std::string>>{
           {" 127.0.0.0/28",
            "scan : CIDR invalide \" 127.0.0.0/28\" : adresse mal formée (a.b.c.d attendue)"},
           {"::1/128", "scan : plage IPv6 \"::1/128\" refusée : le balayage ne couvre que l'IPv4"},
           {"127.0.0.0/8",
            "scan : plage \"127.0.0.0/8\" trop grande : au plus /16 (65 536 adresses)"},
       }) {
    // Each refused range gives the parser's message prefixed with "scan : " and no output at all,
    // since validation comes before any probe.
    ScanOutcome outcome = runScan(*config_, subnet, true);
    EXPECT_EQ(outcome.fatal, message);
    EXPECT_EQ(outcome.out, "");
  }
}

bool isFatalLine(const std::string& err, const std::string& message) {
  // The first 20 characters must be the stamp "dddd/dd/dd dd:dd:dd " and the rest exactly the
  // message plus one newline.
  static const std::regex stamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  return err.size() > 20 && std::regex_match(err.substr(0, 20), stamp) &&
         err.substr(20) == message + "\n";
}

const char kNamespaceTable[] =
    "IP               N° SÉRIE               DESCRIPTION\n"
    "198.18.0.1       CMFP5500-000123        Orvane Test ColorMFP 5500 (multifonction couleur)  "
    "[copieur]\n"
    "198.18.0.7       QK-0042                Orvane Test Quirky 900  [copieur]\n"
    "198.18.0.200     —                      Orvane Test Switch 24 ports\n"
    "\n3 équipement(s) SNMP, dont 2 copieur(s).\n";

// The agent as a user runs it, inside a namespace whose /24 holds three
// devices and an address of a second interface; the rest of it is silent.
TEST(ScanInNamespace, FindsTheDevicesOfTheRangeAndOfTheLocalSubnets) {
  ts::NetworkNamespace ns({"198.18.0.1/24", "198.18.0.7/24", "198.18.0.200/24"});
  // Making the namespace needs privileges; when the helper reports a failure the test is skipped
  // rather than failed.
  if (!ns.failure().empty()) GTEST_SKIP() << ns.failure();
  ASSERT_TRUE(ns.addInterface("scan2", "198.18.0.9/24"));
  ts::NamespacedDevice colour(ns, "colour-mfp", "198.18.0.1");
  ts::NamespacedDevice quirky(ns, "quirky-device", "198.18.0.7");
  ts::NamespacedDevice network_switch(ns, "network-switch", "198.18.0.200");
  ASSERT_TRUE(colour.ready() && quirky.ready() && network_switch.ready());
  ts::TempDir dir;
  ts::writeFile(dir.file("config.json"), R"({"snmp": {"timeout_s": 1}})");
  // The file sets a one-second SNMP timeout so the silent hosts of the /24 end quickly; each agent
  // run is cut off after 60 seconds.
  const ts::RunOptions bounded{.limit = std::chrono::seconds(60)};

  ts::RunResult r = ns.run(
      {ts::agentPath(), "-config", dir.file("config.json"), "-subnet", "198.18.0.0/24", "scan"},
      bounded);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, std::string(kNamespaceTable) +
                       "Relancez avec -save pour ajouter les copieurs à config.printers, ou "
                       "éditez le fichier à la main.\n");

  // No -subnet: the four local texts of the same /24 probe each host once.
  r = ns.run({ts::agentPath(), "-config", dir.file("config.json"), "-save", "scan"}, bounded);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kNamespaceTable) + "2 copieur(s) ajouté(s) à config.printers.\n");
  Result<std::unique_ptr<Config>> saved = LoadConfig(dir.file("config.json"));
  ASSERT_TRUE(saved);
  // Only the two copiers are saved, in table order; the switch is left out.
  EXPECT_EQ((*saved)->Printers, (std::vector<std::string>{"198.18.0.1", "198.18.0.7"}));
}

TEST(ScanInNamespace, NoSmallLocalSubnetIsAnError) {
  // A /16 is wider than the /22 limit on local subnets, so without -subnet no candidate remains
  // and the run ends with status 1 and one fatal line.
  ts::NetworkNamespace ns({"198.18.0.1/16"});
  if (!ns.failure().empty()) GTEST_SKIP() << ns.failure();
  ts::TempDir dir;
  ts::RunResult r = ns.run({ts::agentPath(), "-config", dir.file("config.json"), "scan"},
                           {.limit = std::chrono::seconds(30)});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(isFatalLine(
      r.err, "scan : aucun sous-réseau IPv4 local détecté (préciser -subnet a.b.c.0/24)"))
      << r.err;
}

}  // namespace

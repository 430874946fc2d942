/*
 * Builds, uses and removes a private network namespace through iproute2 commands run with
 * testing_support::run, and starts an SNMP simulator inside one. NetworkNamespace builds the
 * namespace in its constructor, records the first failing command in failure_, and deletes the
 * namespace on destruction only if creating it succeeded. inside() and run() prefix commands with
 * "ip netns exec". NamespacedDevice launches snmpsimd through inside() and probes it through run()
 * until it answers.
 */
#include "support/netns.h"

#include <atomic>
#include <chrono>
#include <random>

#include "peers/snmp_agents.h"

namespace testing_support {
namespace {

// Bound on each ip, id and snmpget command, so a hung tool cannot stall a test.
constexpr std::chrono::seconds kCommandLimit{10};

// A random number below 1,000,000 keeps the names of parallel test processes apart, and the atomic
// counter keeps every name made within one process distinct, even across threads.
std::string uniqueName() {
  static std::atomic<int> made{0};
  std::random_device random;
  return "orvane-" + std::to_string(random() % 1000000) + "-" + std::to_string(made++);
}

// On failure, *failure gets the command's words joined by blanks, then ": " and its stderr;
// failure must not be null.
bool ran(const std::vector<std::string>& argv, std::string* failure) {
  RunResult result = run(argv, {.limit = kCommandLimit});
  if (result.exit_code == 0) return true;
  std::string line;
  for (const std::string& word : argv) line += word + " ";
  *failure = line + ": " + result.err;
  return false;
}

}  // namespace

NetworkNamespace::NetworkNamespace(const std::vector<std::string>& addresses)
    : name_(uniqueName()) {
  // `id -u` prints 0 and a newline for root. Any other output leaves created_ false, so the
  // destructor removes nothing.
  if (testing_support::run({"id", "-u"}, {.limit = kCommandLimit}).out != "0\n") {
    failure_ = "network namespaces need root";
    return;
  }
  if (!ran({"ip", "netns", "add", name_}, &failure_)) return;
  // Set as soon as the namespace exists, so the namespace is still deleted on destruction if a
  // later step fails.
  created_ = true;
  // Both ends are made inside: the caller's namespace never sees the pair.
  std::vector<std::vector<std::string>> steps = {
      {"ip", "-n", name_, "link", "add", "scan0", "type", "veth", "peer", "name", "scan1"},
      {"ip", "-n", name_, "link", "set", "lo", "up"},
  };
  // Addresses go on scan0 in the given order, before the link is brought up.
  for (const std::string& address : addresses) {
    steps.push_back({"ip", "-n", name_, "addr", "add", address, "dev", "scan0"});
  }
  steps.push_back({"ip", "-n", name_, "link", "set", "scan0", "up"});
  steps.push_back({"ip", "-n", name_, "link", "set", "scan1", "up"});
  // Stops at the first failing step, and failure_ then names that command.
  for (const auto& step : steps) {
    if (!ran(step, &failure_)) return;
  }
}

// Deleting the namespace also removes every link made inside it.
NetworkNamespace::~NetworkNamespace() {
  if (created_) testing_support::run({"ip", "netns", "del", name_}, {.limit = kCommandLimit});
}

std::vector<std::string> NetworkNamespace::inside(const std::vector<std::string>& argv) const {
  std::vector<std::string> full = {"ip", "netns", "exec", name_};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

RunResult NetworkNamespace::run(const std::vector<std::string>& argv,
                                const RunOptions& options) const {
  return testing_support::run(inside(argv), options);
}

// The && chain stops at the first failing command and returns false; the failure text is
// discarded. For interface "scan2", the peer is "scan2p".
bool NetworkNamespace::addInterface(const std::string& interface,
                                    const std::string& address) const {
  std::string ignored;
  const std::string peer = interface + "p";
  return ran({"ip", "-n", name_, "link", "add", interface, "type", "veth", "peer", "name", peer},
             &ignored) &&
         ran({"ip", "-n", name_, "addr", "add", address, "dev", interface}, &ignored) &&
         ran({"ip", "-n", name_, "link", "set", interface, "up"}, &ignored) &&
         ran({"ip", "-n", name_, "link", "set", peer, "up"}, &ignored);
}

NamespacedDevice::NamespacedDevice(const NetworkNamespace& ns, const std::string& device,
                                   const std::string& address) {
  // `ip netns exec` replaces itself with the program, so the child is snmpsimd itself.
  child_ =
      std::make_unique<Child>(ns.inside(snmp_peers::snmpsimCommand(dir_, device, address + ":161")),
                              RunOptions{}, dir_.file("snmpsimd.log"));
  // Probes from inside the namespace, because the address exists only there. Each probe is one
  // SNMPv2c get with a 0.3 s timeout and no retry; waitUntil repeats it every 20 ms for up to 30
  // s, and ready_ stays false if no answer comes.
  ready_ = waitUntil(
      [&] {
        RunOptions quiet{.limit = kCommandLimit};
        // An empty MIBS keeps snmpget from loading MIB files; the probe needs only the numeric
        // OID.
        quiet.env["MIBS"] = "";
        return ns.run({"snmpget", "-v2c", "-c", "public", "-t", "0.3", "-r", "0", address,
                       "1.3.6.1.2.1.1.1.0"},
                      quiet)
                   .exit_code == 0;
      },
      std::chrono::seconds(30));
}

}  // namespace testing_support

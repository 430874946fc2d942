#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/udp.h"
#include "snmp/ber.h"
#include "snmp/session.h"
#include "support/process.h"

// Real SNMP agents on loopback for the tests: snmpsim serving one of the
// device files of tests/peers, and net-snmp's snmpd. Each runs in its own
// temporary directory and is stopped when its object goes.
namespace snmp_peers {

inline std::string deviceFile(const std::string& device) {
  return testing_support::sourceDir() + "/tests/peers/" + device + ".snmprec";
}

// True once the agent answers anything at all (even "no such object").
inline bool answers(const std::string& address, int port, snmp::Version version,
                    std::chrono::milliseconds limit) {
  return testing_support::waitUntil(
      [&] {
        auto session = snmp::Session::Open({.target = address,
                                            .port = static_cast<uint16_t>(port),
                                            .community = "public",
                                            .version = version,
                                            .timeout = std::chrono::milliseconds(200)});
        return session && session->get("1.3.6.1.2.1.1.1.0").has_value();
      },
      limit);
}

inline bool runningAsRoot() {
  return testing_support::run({"id", "-u"}, {.limit = std::chrono::seconds(5)}).out == "0\n";
}

// The snmpsimd command serving tests/peers/<device>.snmprec with the community
// "public" on `endpoint` (address:port), its data and cache laid out in `dir`.
// As root, snmpsimd runs as nobody, who must read the data and write the cache.
inline std::vector<std::string> snmpsimCommand(const testing_support::TempDir& dir,
                                               const std::string& device,
                                               const std::string& endpoint) {
  namespace fs = std::filesystem;
  const std::string data = dir.file("data");
  const std::string cache = dir.file("cache");
  fs::create_directories(data);
  fs::create_directories(cache);
  fs::copy_file(deviceFile(device), data + "/public.snmprec");
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(data, fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  fs::permissions(data + "/public.snmprec", fs::perms::owner_read | fs::perms::owner_write |
                                                fs::perms::group_read | fs::perms::others_read);
  fs::permissions(cache, fs::perms::all);
  std::vector<std::string> argv = {"/usr/bin/snmpsimd", "--data-dir=" + data,
                                   "--cache-dir=" + cache, "--agent-udpv4-endpoint=" + endpoint,
                                   "--logging-method=null"};
  if (runningAsRoot()) {
    argv.push_back("--process-user=nobody");
    argv.push_back("--process-group=nogroup");
  }
  return argv;
}

// snmpsimd serving tests/peers/<device>.snmprec with the community "public" on
// address:port (port 0: a free one). Addresses 127.0.0.2 and up let several
// devices share one port, as the printers of one configuration do.
class SimulatedDevice {
 public:
  explicit SimulatedDevice(const std::string& device, const std::string& address = "127.0.0.1",
                           int port = 0)
      : address_(address), port_(port != 0 ? port : testing_support::freeUdpPort()) {
    child_ = std::make_unique<testing_support::Child>(
        snmpsimCommand(dir_, device, address_ + ":" + std::to_string(port_)),
        testing_support::RunOptions{}, dir_.file("snmpsimd.log"));
    ready_ = answers(address_, port_, snmp::Version::kV2c, std::chrono::seconds(30));
  }

  bool ready() const { return ready_; }
  const std::string& address() const { return address_; }
  int port() const { return port_; }

 private:
  testing_support::TempDir dir_;
  std::string address_;
  int port_;
  std::unique_ptr<testing_support::Child> child_;
  bool ready_ = false;
};

// net-snmp's snmpd in the foreground on 127.0.0.1:port, read community
// "public", with a private persistent directory and no MIB files. `view` limits
// what it serves (an OID subtree; empty: everything it has).
class NetSnmpAgent {
 public:
  explicit NetSnmpAgent(const std::string& view = "") : port_(testing_support::freeUdpPort()) {
    std::string conf = "dontLogTCPWrappersConnects yes\n";
    if (view.empty()) {
      conf += "rocommunity public 127.0.0.1\n";
    } else {
      conf += "view limited included " + view + "\n";
      conf += "rocommunity public 127.0.0.1 -V limited\n";
    }
    testing_support::writeFile(dir_.file("snmpd.conf"), conf);
    std::filesystem::create_directories(dir_.file("persist"));
    testing_support::RunOptions options;
    options.env["SNMP_PERSISTENT_DIR"] = dir_.file("persist");
    options.env["MIBS"] = "";
    child_ = std::make_unique<testing_support::Child>(
        std::vector<std::string>{"/usr/sbin/snmpd", "-f", "-Lo", "-C", "-c",
                                 dir_.file("snmpd.conf"), "-M", dir_.file("mibs"), "-m", "",
                                 "udp:127.0.0.1:" + std::to_string(port_)},
        options, dir_.file("snmpd.log"));
    ready_ = answers("127.0.0.1", port_, snmp::Version::kV1, std::chrono::seconds(30));
  }

  bool ready() const { return ready_; }
  int port() const { return port_; }

 private:
  testing_support::TempDir dir_;
  int port_;
  std::unique_ptr<testing_support::Child> child_;
  bool ready_ = false;
};

// A scripted agent on 127.0.0.1 for what real agents will not do: answer
// late, twice, with the wrong id, garbage, or not at all. The script gets each
// decoded request and its index and returns the datagrams to send back. Runs
// on its own thread for at most 30 seconds.
class FakeAgent {
 public:
  using Script = std::function<std::vector<std::string>(const snmp::Message& request, int index)>;

  explicit FakeAgent(Script script) : script_(std::move(script)) {
    auto socket = platform::UdpSocket::BindLoopback(0);
    if (socket) {
      socket_ = std::move(*socket);
      port_ = socket_.localPort();
    }
    thread_ = std::thread([this] { serve(); });
  }
  FakeAgent(const FakeAgent&) = delete;
  FakeAgent& operator=(const FakeAgent&) = delete;
  ~FakeAgent() {
    stop_ = true;
    thread_.join();
  }

  int port() const { return port_; }
  std::vector<snmp::Message> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::vector<std::chrono::steady_clock::time_point> arrivals() {
    std::lock_guard lock(mu_);
    return arrivals_;
  }

 private:
  void serve() {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (!stop_ && port_ != 0 && Clock::now() < end) {
      std::string_view datagram;
      auto received = socket_.receive(Clock::now() + std::chrono::milliseconds(20), &datagram);
      if (!received || *received != platform::UdpOutcome::kDone) continue;
      auto request = snmp::decodeMessage(datagram);
      if (!request) continue;
      int index = 0;
      {
        std::lock_guard lock(mu_);
        index = static_cast<int>(requests_.size());
        requests_.push_back(*request);
        arrivals_.push_back(Clock::now());
      }
      for (const std::string& reply : script_(*request, index)) (void)socket_.replyTo(reply);
    }
  }

  Script script_;
  platform::UdpSocket socket_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<snmp::Message> requests_;
  std::vector<std::chrono::steady_clock::time_point> arrivals_;
  std::thread thread_;
};

// The datagram of a GetResponse to `request` with request id `id` (the
// request's own when 0) and one variable `name` (the asked name when empty).
inline std::string responseTo(const snmp::Message& request, const snmp::Value& value,
                              uint8_t type = snmp::tag::kOctetString, std::string name = "",
                              int32_t id = 0, int64_t error_status = 0) {
  snmp::Message answer;
  answer.version = request.version;
  answer.community = request.community;
  answer.request_id = id != 0 ? id : request.request_id;
  answer.error_status = error_status;
  answer.varbinds.push_back(
      {name.empty() ? request.varbinds.at(0).name : std::move(name), type, value});
  auto encoded = snmp::encodeMessage(answer);
  return encoded ? *encoded : std::string();
}

}  // namespace snmp_peers

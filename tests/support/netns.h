#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

// Network namespaces of the test's own: the only place besides loopback where
// tests may send traffic, and the only place where the agent may scan its
// "local" networks. Needs root and iproute2.
namespace testing_support {

// A fresh namespace with lo up and a veth pair made inside it, both ends up:
// the first end holds `addresses` ("a.b.c.d/n", in order), the second none, so
// every other address of those networks is silent. Nothing is added to the
// caller's namespace. Removed on destruction (its links go with it).
class NetworkNamespace {
 public:
  explicit NetworkNamespace(const std::vector<std::string>& addresses);
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;
  ~NetworkNamespace();

  // Empty when the namespace is ready; else why it could not be made.
  const std::string& failure() const { return failure_; }
  const std::string& name() const { return name_; }
  // `argv` prefixed so that it runs inside the namespace.
  std::vector<std::string> inside(const std::vector<std::string>& argv) const;
  // Runs a command inside the namespace to its end.
  RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {}) const;
  // Adds a second interface, `interface`, up and holding `address`: one end of
  // another veth pair made inside (its peer "<interface>p" up, bare).
  bool addInterface(const std::string& interface, const std::string& address) const;

 private:
  std::string name_;
  std::string failure_;
  bool created_ = false;
};

// snmpsimd inside `ns` serving tests/peers/<device>.snmprec with the community
// "public" on address:161; ready() once it answers there (bounded wait).
class NamespacedDevice {
 public:
  NamespacedDevice(const NetworkNamespace& ns, const std::string& device,
                   const std::string& address);
  bool ready() const { return ready_; }

 private:
  TempDir dir_;
  std::unique_ptr<Child> child_;
  bool ready_ = false;
};

}  // namespace testing_support

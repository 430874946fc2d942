// One walk of a subtree with our client, printed like snmpwalk -On prints it,
// so that the benchmark times both tools doing the same work.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "snmp/access.h"
#include "snmp/session.h"

namespace {

// Octet strings go between double quotes as their raw bytes, with no escaping; every other value
// takes the form snmp::asString gives it.
std::string printable(const snmp::VarBind& varbind) {
  if (const auto* octets = std::get_if<snmp::Octets>(&varbind.value)) {
    return "\"" + octets->bytes + "\"";
  }
  return snmp::asString(varbind.value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s HOST PORT ROOT\n", argv[0]);
    return 2;
  }
  // A v2c session with community "public", a one-second timeout and five retries; target and port
  // come straight from the command line, and atoi gives 0 for a non-numeric port.
  auto session = snmp::Session::Open({.target = argv[1],
                                      .port = static_cast<uint16_t>(std::atoi(argv[2])),
                                      .community = "public",
                                      .version = snmp::Version::kV2c,
                                      .timeout = std::chrono::milliseconds(1000),
                                      .retries = 5});
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().message().c_str());
    return 1;
  }
  auto walked = snmp::walk(*session, argv[3]);
  if (!walked) {
    std::fprintf(stderr, "%s\n", walked.error().message().c_str());
    return 1;
  }
  for (const snmp::VarBind& varbind : *walked) {
    std::printf("%s = %s\n", varbind.name.c_str(), printable(varbind).c_str());
  }
  // The object and request counts go to stderr, so stdout holds only the walk lines and can be
  // compared line for line with snmpwalk's output.
  std::fprintf(stderr, "objects=%zu requests=%lld\n", walked->size(),
               static_cast<long long>(session->requests()));
  return 0;
}

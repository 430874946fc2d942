/*
 * Lists interface addresses with getifaddrs, keeping only IPv4 and IPv6 entries, and copies them
 * out as network-order bytes before the system list is freed.
 */
#include <errno.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include "platform/interfaces.h"
#include "platform/posix/posix_error.h"

namespace platform {
namespace {

std::vector<uint8_t> addressBytes(const sockaddr* address) {
  // An entry with no address, or with another family such as link-layer, yields no bytes, and the
  // caller skips it.
  if (address == nullptr) return {};
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&in->sin_addr);
    return std::vector<uint8_t>(bytes, bytes + 4);
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&in6->sin6_addr);
    return std::vector<uint8_t>(bytes, bytes + 16);
  }
  return {};
}

}  // namespace

Result<std::vector<InterfaceAddress>> interfaceAddresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return posixError("getifaddrs", errno);
  std::vector<InterfaceAddress> addresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    std::vector<uint8_t> ip = addressBytes(entry->ifa_addr);
    if (ip.empty()) continue;
    std::vector<uint8_t> mask = addressBytes(entry->ifa_netmask);
    // A mask that is missing or differs in length from the address is dropped, so callers see
    // either a matching mask or none.
    if (mask.size() != ip.size()) mask.clear();
    addresses.push_back({std::move(ip), std::move(mask)});
  }
  ::freeifaddrs(list);
  return addresses;
}

}  // namespace platform

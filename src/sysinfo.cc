/*
 * Turns raw interface address bytes into IPv4 text and picks the machine's first usable local IPv4
 * address. Both isLoopback and firstLocalIPv4 go through toIPv4, so an IPv4-mapped loopback also
 * counts as loopback.
 */
#include "sysinfo.h"

#include <algorithm>

#include "platform/system.h"

std::optional<IPv4> toIPv4(const std::vector<uint8_t>& bytes) {
  static const uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  size_t offset = 0;
  // The 16-byte form is accepted only with the mapped prefix; any other length except 4 is
  // rejected.
  if (bytes.size() == 16 && std::equal(kMappedPrefix, kMappedPrefix + 12, bytes.begin())) {
    offset = 12;
  } else if (bytes.size() != 4) {
    return std::nullopt;
  }
  return IPv4{bytes[offset], bytes[offset + 1], bytes[offset + 2], bytes[offset + 3]};
}

std::string formatIPv4(const IPv4& ip) {
  return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
         std::to_string(ip[3]);
}

bool isLoopback(const std::vector<uint8_t>& bytes) {
  if (std::optional<IPv4> v4 = toIPv4(bytes)) return (*v4)[0] == 127;
  static const uint8_t kIPv6Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return bytes.size() == 16 && std::equal(kIPv6Loopback, kIPv6Loopback + 16, bytes.begin());
}

std::string hostname() { return platform::hostName(); }

std::string firstLocalIPv4(const std::vector<platform::InterfaceAddress>& addresses) {
  for (const platform::InterfaceAddress& address : addresses) {
    // Entries without a mask and loopback entries are skipped; IPv6 entries fall through to the
    // next address.
    if (address.mask.empty() || isLoopback(address.ip)) continue;
    if (std::optional<IPv4> v4 = toIPv4(address.ip)) return formatIPv4(*v4);
  }
  return "";
}

std::string localIP() {
  Result<std::vector<platform::InterfaceAddress>> addresses = platform::interfaceAddresses();
  // A failed listing gives the same empty text as a list with no match.
  return addresses ? firstLocalIPv4(*addresses) : "";
}

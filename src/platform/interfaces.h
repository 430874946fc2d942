#pragma once

#include <cstdint>
#include <vector>

#include "base/status.h"

namespace platform {

// One address of a network interface, as the system lists it.
struct InterfaceAddress {
  std::vector<uint8_t> ip;    // 4 bytes (IPv4) or 16 (IPv6), network order
  std::vector<uint8_t> mask;  // same length as `ip`; empty when listed without a mask
};

// Every IP address of every interface, up or down, in the system's order.
Result<std::vector<InterfaceAddress>> interfaceAddresses();

}  // namespace platform

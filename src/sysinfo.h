#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/interfaces.h"

using IPv4 = std::array<uint8_t, 4>;

// The IPv4 address held by 4 bytes, or by 16 bytes in the IPv4-mapped form
// (ten zero bytes, two bytes 255, the four bytes); nullopt for anything else.
std::optional<IPv4> toIPv4(const std::vector<uint8_t>& bytes);
std::string formatIPv4(const IPv4& ip);
bool isLoopback(const std::vector<uint8_t>& bytes);

// The computer's host name, without domain; empty on failure.
std::string hostname();

// The first non-loopback IPv4 address listed with a mask, in dotted form, or
// empty text. `localIP` asks the system; `firstLocalIPv4` is its pure part.
std::string localIP();
std::string firstLocalIPv4(const std::vector<platform::InterfaceAddress>& addresses);

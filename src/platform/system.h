#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/status.h"

namespace platform {

// The computer's host name without domain; empty on failure.
std::string hostName();

// Fills `buf` from the operating system's cryptographically secure source.
Status secureRandom(void* buf, std::size_t size);

// Full path of the running program file.
Result<std::string> executablePath();

// Nanoseconds since 1970-01-01 00:00 UTC by the wall clock.
int64_t wallClockNanos();

struct LocalTime {
  int year, month, day, hour, minute, second;
};
// The wall-clock instant in the machine's local time zone.
LocalTime toLocalTime(int64_t unix_nanos);

}  // namespace platform

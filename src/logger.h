#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The standard logger's line: "2026/12/15 13:49:19 message\n" in local time.
std::string stampedLine(int64_t unix_nanos, std::string_view message);

// Writes the stamped line of `message` on the error stream, now.
void logLine(std::string_view message);

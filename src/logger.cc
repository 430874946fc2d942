/*
 * Builds a log line from a local-time stamp, the message and a newline; logLine writes one line,
 * stamped with the current wall clock, to the error stream.
 */
#include "logger.h"

#include <cstdio>

#include "platform/system.h"

std::string stampedLine(int64_t unix_nanos, std::string_view message) {
  platform::LocalTime t = platform::toLocalTime(unix_nanos);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  std::string line = stamp;
  line.append(message);
  line += '\n';
  return line;
}

void logLine(std::string_view message) {
  std::string line = stampedLine(platform::wallClockNanos(), message);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

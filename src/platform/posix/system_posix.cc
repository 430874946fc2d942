/*
 * Thin wrappers over POSIX and Linux calls for the host name, kernel random bytes, the running
 * program's path, the wall clock and local-time conversion; the functions share no state.
 */
#include <errno.h>
#include <limits.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/posix_error.h"
#include "platform/system.h"

namespace platform {

std::string hostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  std::string host = name;
  // Keeps the part before the first dot, so "alpha.beta" gives "alpha"; with no dot, find gives
  // npos and substr keeps the whole name.
  return host.substr(0, host.find('.'));
}

Status secureRandom(void* buf, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(buf);
  while (size > 0) {
    // getrandom may fill fewer bytes than asked, so the loop advances past what it got and asks
    // again for the rest.
    ssize_t n = ::getrandom(bytes, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return posixError("getrandom", errno);
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return Status();
}

Result<std::string> executablePath() {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  if (n < 0) return posixError("readlink /proc/self/exe", errno);
  // readlink neither adds a terminator nor reports truncation, so a result that fills the whole
  // buffer may have been cut short.
  if (static_cast<std::size_t>(n) == sizeof path) return posixError("readlink /proc/self/exe", ENAMETOOLONG);
  return std::string(path, static_cast<std::size_t>(n));
}

int64_t wallClockNanos() {
  timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

LocalTime toLocalTime(int64_t unix_nanos) {
  // Floor division, so that instants before 1970 keep the right second.
  int64_t seconds = unix_nanos / 1000000000;
  if (unix_nanos % 1000000000 < 0) --seconds;
  time_t t = static_cast<time_t>(seconds);
  tm local = {};
  ::localtime_r(&t, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
          local.tm_hour, local.tm_min, local.tm_sec};
}

}  // namespace platform

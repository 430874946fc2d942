// Polls one printer once and prints: readings milliseconds peak-RSS-KiB
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "poller.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ADDRESS PORT\n", argv[0]);
    return 2;
  }
  Config cfg;
  // applyDefaults fills the SNMP settings and intervals left at zero or empty; the port from the
  // command line then replaces the default 161.
  cfg.applyDefaults();
  cfg.SNMP.Port = static_cast<uint16_t>(std::atoi(argv[2]));
  auto start = std::chrono::steady_clock::now();
  auto releves = PollPrinter(cfg, argv[1]);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!releves) {
    std::fprintf(stderr, "%s\n", releves.error().message().c_str());
    return 1;
  }
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  // Peak resident size is read after PollPrinter returns, so it covers the poll.
  std::printf("%zu %.2f %ld\n", releves->size(), ms, usage.ru_maxrss);
  return 0;
}

// One Enqueue over a spool that already holds FILES pending batch files of
// READINGS readings each (distinct reading keys, so the merge keeps them all).
// Prints: files readings milliseconds peak-RSS-KiB. With a fourth argument
// "prepare", only writes the pending files.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/fs.h"
#include "queue.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s DIR FILES READINGS [prepare]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const int files = std::atoi(argv[2]);
  const int readings = std::atoi(argv[3]);
  auto queue = NewQueue(dir);
  if (!queue) return 1;
  platform::FileSystem* fs = platform::FileSystem::Default();
  for (int f = 0; f < files; ++f) {
    // Batch IDs are eight zeros then 10000000 + f, so each is distinct and of equal length: f = 3
    // gives "0000000010000003".
    syncBatch batch{"00000000" + std::to_string(10000000 + f), {}};
    for (int r = 0; r < readings; ++r) {
      // Serials join file and reading index ("SN3-7"), so no two readings in the spool share a
      // key.
      std::string serial = "SN" + std::to_string(f) + "-" + std::to_string(r);
      batch.Releves.push_back({.NumeroSerie = serial, .Type = "toner", .Couleur = "black",
                               .Niveau = 42, .Capacite = 100,
                               .Raw = json::Value::Object({{"desc", json::Value::String("Toner K")},
                                                           {"level", json::Value::Integer(42)},
                                                           {"max", json::Value::Integer(100)}}),
                               .ReleveAt = "2026-12-15 08:00:00"});
    }
    char name[64];
    // Names are a fixed ten-digit prefix, f zero-padded to nine digits, and the batch ID, so they
    // sort in creation order: f = 3 gives "1765000000000000003_0000000010000003.json".
    std::snprintf(name, sizeof name, "1765000000%09d_%s.json", f, batch.BatchID.c_str());
    // Written straight into the spool directory with mode 0600 and without durable flushing.
    if (!fs->writeFile(platform::joinPath(dir, name), encodeBatch(batch), 0600, false).ok()) return 1;
  }
  if (argc == 5) return 0;
  auto start = std::chrono::steady_clock::now();
  Status s = (*queue)->Enqueue({{.NumeroSerie = "NEW", .Type = "compteur", .CompteurTotal = 1,
                                 .ReleveAt = "2026-12-15 08:00:00"}});
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // The run fails unless Enqueue succeeds and the queue then reports exactly one entry.
  if (!s.ok() || (*queue)->Count() != 1) return 1;
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%d %d %.1f %ld\n", files, readings, ms, usage.ru_maxrss);
  return 0;
}

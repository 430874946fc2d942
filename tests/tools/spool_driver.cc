// Spools and uploads readings with unique serial numbers until it is killed:
// the subject of the spool's crash test.
//   spool_driver <queue dir> <server url> <serial prefix>
#include <chrono>
#include <cstdio>
#include <string>

#include "client.h"
#include "platform/http.h"
#include "queue.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: spool_driver <queue dir> <server url> <serial prefix>\n");
    return 2;
  }
  Config cfg;
  cfg.ServerURL = argv[2];
  cfg.Token = "crash-test";
  auto http = platform::HttpClient::Create(std::chrono::seconds(5), 1 << 20);
  Client client(&cfg, http.get());
  auto queue = NewQueue(argv[1]);
  if (!queue) return 1;
  const std::string prefix = argv[3];
  for (int i = 0;; ++i) {
    std::string serial = prefix + "-" + std::to_string(i);
    Status s = (*queue)->Enqueue({{.NumeroSerie = serial + "a", .Type = "compteur", .CompteurTotal = 1},
                                  {.NumeroSerie = serial + "b", .Type = "compteur", .CompteurTotal = 2}});
    if (!s.ok()) return 1;
    if (i % 3 == 2) (void)(*queue)->Flush(&client);
  }
}

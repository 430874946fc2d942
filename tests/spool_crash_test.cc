// Kills a process of ours with SIGKILL at random moments while it enqueues,
// merges and uploads: no reading that was in a batch file before a kill may
// be lost (duplicates are allowed).
#include <signal.h>

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>

#include "releve.h"
#include "support/https_server.h"

namespace ts = testing_support;

namespace {

std::set<std::string> serialsIn(const std::string& document) {
  std::set<std::string> serials;
  syncBatch batch;
  if (decodeBatch(document, &batch).ok()) {
    for (const Releve& r : batch.Releves) serials.insert(r.NumeroSerie);
  }
  return serials;
}

std::set<std::string> spooled(const std::string& dir) {
  std::set<std::string> serials;
  for (const std::string& name : ts::listDir(dir)) {
    serials.merge(serialsIn(ts::readFile(dir + "/" + name)));
  }
  return serials;
}

TEST(SpoolCrash, KilledAtRandomMomentsLosesNoSpooledReading) {
  ts::HttpsServer server;
  ts::TempDir dir;
  const std::string queue = dir.file("queue");
  std::mt19937 random(20261215);
  std::set<std::string> ever_spooled;
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    // Mostly accepted, sometimes a server failure that keeps the batch.
    server.script({{.status = round % 4 == 0 ? 503 : 200}});
    ever_spooled.merge(spooled(queue));
    ts::Child driver({ORVANE_SPOOL_DRIVER, queue, server.url(""), "r" + std::to_string(round)},
                     {.env = {{"SSL_CERT_FILE", server.caFile()}}});
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 60000));
    driver.stop(SIGKILL);
  }
  ever_spooled.merge(spooled(queue));
  std::set<std::string> delivered = spooled(queue);
  for (const ts::ReceivedRequest& request : server.received()) {
    delivered.merge(serialsIn(request.body));
  }
  std::vector<std::string> lost;
  std::set_difference(ever_spooled.begin(), ever_spooled.end(), delivered.begin(), delivered.end(),
                      std::back_inserter(lost));
  EXPECT_TRUE(lost.empty()) << lost.size() << " readings lost, first: " << lost.front();
  EXPECT_FALSE(ever_spooled.empty());  // the kills did fall while work was under way
}

}  // namespace

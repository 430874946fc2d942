/*
 * Exercises the on-disk queue of readings. Each test gets a fresh queue directory, enqueues Releve
 * lists, then inspects the directory directly through the test support helpers, decoding batch
 * files with decodeBatch. The fixture opens the queue before the test body runs, and NewQueue
 * creates the directory it is given. A file counts as a batch file here purely by a trailing
 * ".json" in its name, which is how the tests count what the queue left behind. The last test
 * checks the IDs from newBatchID on their own.
 */
#include "queue.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/process.h"

namespace ts = testing_support;

namespace {

// Capacity and timestamp are fixed, so two readings built from the same arguments encode
// identically and can be compared as file text.
Releve toner(std::string serial, std::string colour, int64_t level) {
  return {.NumeroSerie = std::move(serial), .Type = "toner", .Couleur = std::move(colour),
          .Niveau = level, .Capacite = 100, .ReleveAt = "2026-12-15 08:00:00"};
}

// Only the total is set and Couleur stays empty; the merge test shows the key includes Type, since
// a counter and an empty-colour toner of the same serial stay separate.
Releve counter(std::string serial, int64_t total) {
  return {.NumeroSerie = std::move(serial), .Type = "compteur", .CompteurTotal = total,
          .ReleveAt = "2026-12-15 08:00:00"};
}

std::vector<std::string> batchFiles(const std::string& dir) {
  std::vector<std::string> names;
  for (const std::string& name : ts::listDir(dir)) {
    // The name must be longer than five characters, so a bare ".json" is not counted. The suffix
    // check is case-sensitive, so "x.JSON" is left out, while a directory named with the suffix is
    // kept.
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) names.push_back(name);
  }
  return names;
}

syncBatch readBatch(const std::string& path) {
  syncBatch batch;
  // This uses EXPECT rather than ASSERT because ASSERT cannot be used in a function that returns a
  // value; on a decode failure the test goes on with an empty batch and the path in the message.
  EXPECT_TRUE(decodeBatch(ts::readFile(path), &batch).ok()) << path;
  return batch;
}

// "level" of each reading in order, as "type|serial|colour=level".
std::vector<std::string> summary(const syncBatch& batch) {
  std::vector<std::string> out;
  for (const Releve& r : batch.Releves) {
    // A missing value shows as -1, so an absent level stays distinguishable from a level of 0 in
    // the expected strings.
    int64_t value = r.Type == "toner" ? r.Niveau.value_or(-1) : r.CompteurTotal.value_or(-1);
    out.push_back(r.Type + "|" + r.NumeroSerie + "|" + r.Couleur + "=" + std::to_string(value));
  }
  return out;
}

struct QueueTest : testing::Test {
  ts::TempDir tmp;
  // Members initialise in declaration order, so tmp exists before dir is derived from it, and dir
  // exists before the queue is opened on it.
  std::string dir = tmp.file("queue");
  std::unique_ptr<Queue> queue = std::move(*NewQueue(dir));
};

TEST_F(QueueTest, FirstEnqueueWritesOneBatchFile) {
  ASSERT_TRUE(queue->Enqueue({toner("A", "black", 50), counter("A", 10)}).ok());
  auto names = batchFiles(dir);
  ASSERT_EQ(names.size(), 1u);
  std::smatch m;
  // The name is 19 digits, an underscore and the 16 hex digits of the batch ID; the captured ID is
  // reused to rebuild the expected content.
  ASSERT_TRUE(std::regex_match(names[0], m, std::regex(R"(\d{19}_([0-9a-f]{16})\.json)")));
  EXPECT_EQ(ts::fileMode(dir + "/" + names[0]), 0600);
  std::string content = ts::readFile(dir + "/" + names[0]);
  // The whole file must equal the encoding of the same readings under the ID from the name, so the
  // name and the batch_id inside agree.
  EXPECT_EQ(content, encodeBatch({m[1], {toner("A", "black", 50), counter("A", 10)}}));
  EXPECT_EQ(queue->Count(), 1);
}

TEST_F(QueueTest, EnqueueMergesByReadingKeyKeepingFirstPlaceAndLastValue) {
  ASSERT_TRUE(queue->Enqueue({toner("A", "black", 50), toner("A", "cyan", 40), counter("A", 10),
                              toner("A", "", 1), toner("A", "", 2)})
                  .ok());
  std::string first = batchFiles(dir)[0];
  // This merges into the existing batch. Keys already present keep their place and take the new
  // value (black 50 to 45, counter 10 to 11), and counter B is appended last. Within the first
  // list, the two empty-colour toners had already collapsed to the later one, level 2.
  ASSERT_TRUE(queue->Enqueue({counter("B", 7), toner("A", "black", 45), counter("A", 11)}).ok());
  auto names = batchFiles(dir);
  ASSERT_EQ(names.size(), 1u);
  // The replacement file sorts after the one it replaces, so the leading digits grow from one
  // write to the next.
  EXPECT_GT(names[0], first);
  syncBatch merged = readBatch(dir + "/" + names[0]);
  // Characters 20 to 35 of the old name are its batch ID (after 19 digits and the underscore); the
  // merge must choose a fresh one.
  EXPECT_NE(merged.BatchID, first.substr(20, 16));
  EXPECT_EQ(summary(merged), (std::vector<std::string>{"toner|A|black=45", "toner|A|cyan=40",
                                                       "compteur|A|=11", "toner|A|=2",
                                                       "compteur|B|=7"}));
}

TEST_F(QueueTest, EmptyListTouchesNothingEvenWithoutDirectory) {
  ts::TempDir other;
  auto q = NewQueue(other.file("q"));
  ASSERT_TRUE(q);
  // The directory is removed after the queue is opened, so an empty enqueue must succeed without
  // recreating it or writing anything.
  ts::run({"rmdir", other.file("q")});
  EXPECT_TRUE((*q)->Enqueue({}).ok());
  EXPECT_TRUE(ts::listDir(other.path()).empty());
}

TEST_F(QueueTest, ForeignEntriesAreIgnoredAndBrokenBatchesDroppedByTheMerge) {
  // These are entries the queue must not treat as batches: a wrong extension, a different case, a
  // temporary suffix, a directory named like a batch, and below it a properly named file that is
  // not valid JSON.
  ts::writeFile(dir + "/notes.txt", "x");
  ts::writeFile(dir + "/x.JSON", "{}");
  ts::writeFile(dir + "/x.json.tmp", "{}");
  ts::run({"mkdir", dir + "/old.json"});
  ts::writeFile(dir + "/0000000000000000001_broken.json", "{");
  // Count is 1 here and again after the merge, when only the new batch and the old.json directory
  // remain, so the undecodable file counts and the directory does not.
  EXPECT_EQ(queue->Count(), 1);
  ASSERT_TRUE(queue->Enqueue({counter("A", 1)}).ok());
  auto names = batchFiles(dir);
  ASSERT_EQ(names.size(), 2u);  // the merged batch and the directory old.json
  EXPECT_EQ(names[1], "old.json");
  // The foreign files must still exist with mode 0600 after the merge, so the merge removed only
  // the undecodable batch.
  for (const char* kept : {"notes.txt", "x.JSON", "x.json.tmp"}) {
    EXPECT_EQ(ts::fileMode(dir + "/" + kept), 0600) << kept;
  }
  EXPECT_EQ(queue->Count(), 1);
}

TEST(Queue, BatchIdsAreFreshHex) {
  auto a = newBatchID(), b = newBatchID();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::regex_match(*a, std::regex("[0-9a-f]{16}")));
  // Two successive calls must differ, so IDs are not a fixed value.
  EXPECT_NE(*a, *b);
}

}  // namespace

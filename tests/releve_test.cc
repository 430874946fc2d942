/*
 * Checks the JSON form of a batch of readings. encodeBatch must write members in a fixed key
 * order, omit absent optional members and escape text. decodeBatch must read back exactly what
 * encodeBatch writes while accepting differences in key case, nulls and unknown members. The raw
 * member is an arbitrary json::Value; its keys come out in sorted order (desc, level, max)
 * whatever order they were inserted in.
 */
#include "releve.h"

#include <gtest/gtest.h>

namespace {

json::Value rawObject(std::string desc, int64_t level, int64_t max) {
  return json::Value::Object({{"level", json::Value::Integer(level)},
                              {"max", json::Value::Integer(max)},
                              {"desc", json::Value::String(std::move(desc))}});
}

TEST(Releve, BatchFormKeepsKeyOrderAndLeavesOutAbsentMembers) {
  syncBatch batch{"0123456789abcdef", {}};
  // With Couleur left empty the member is dropped entirely, whereas in the next reading a Niveau
  // of 0 is still written, so presence, not value, decides what is encoded.
  Releve bare{.NumeroSerie = "X1", .Type = "toner", .Raw = rawObject("", 0, 0),
              .ReleveAt = "2026-12-15 08:00:00"};
  Releve empty_cartridge{.NumeroSerie = "X1", .Type = "toner", .Couleur = "black", .Niveau = 0,
                         .Capacite = 100, .Raw = rawObject(std::string("Toner <K> & co\0", 15), 0, 100),
                         .ReleveAt = "2026-12-15 08:00:00"};
  Releve counter{.NumeroSerie = "X1", .Type = "compteur", .CompteurTotal = 123456,
                 .ReleveAt = "2026-12-15 08:00:00"};
  batch.Releves = {bare, empty_cartridge, counter};
  EXPECT_EQ(encodeBatch(batch),
            R"({"batch_id":"0123456789abcdef","releves":[)"
            R"({"numero_serie":"X1","type":"toner","raw":{"desc":"","level":0,"max":0},)"
            R"("releve_at":"2026-12-15 08:00:00"},)"
            R"({"numero_serie":"X1","type":"toner","couleur":"black","niveau":0,"capacite":100,)"
            R"("raw":{"desc":"Toner \u003cK\u003e \u0026 co\u0000","level":0,"max":100},)"
            R"("releve_at":"2026-12-15 08:00:00"},)"
            R"({"numero_serie":"X1","type":"compteur","compteur_total":123456,)"
            R"("releve_at":"2026-12-15 08:00:00"}]})");
}

TEST(Releve, PrinterBytesThatAreNotUtf8AreEscapedOneByOne) {
  // The bytes 0xff and 0xfe cannot start a UTF-8 sequence; each one becomes its own U+FFFD, giving
  // two replacement characters for two bytes.
  syncBatch batch{"0000000000000000", {{.NumeroSerie = "S\xff\xfeN", .Type = "compteur"}}};
  EXPECT_EQ(encodeBatch(batch),
            R"({"batch_id":"0000000000000000","releves":[{"numero_serie":"S\ufffd\ufffdN","type":"compteur"}]})");
}

TEST(Releve, ReadBackAndWrittenAgainIsTheSame) {
  // The counter total is 2^53 + 1, which a double cannot hold, so the round trip fails if integers
  // pass through floating point; negative raw values must survive too.
  const std::string document =
      R"({"batch_id":"00000000000000ff","releves":[)"
      R"({"numero_serie":"A","type":"toner","couleur":"cyan","niveau":28,"capacite":100,)"
      R"("raw":{"desc":"Cyan","level":-3,"max":-2},"releve_at":"2026-01-02 03:04:05"},)"
      R"({"numero_serie":"A","type":"compteur","compteur_total":9007199254740993,)"
      R"("compteur_nb":5,"compteur_couleur":0,"releve_at":"2026-01-02 03:04:05"}]})";
  syncBatch batch;
  ASSERT_TRUE(decodeBatch(document, &batch).ok());
  EXPECT_EQ(encodeBatch(batch), document);
}

TEST(Releve, ReadsLenientlyButRefusesWrongTypes) {
  syncBatch batch;
  // Key matching ignores case (BATCH_ID, Releves, TYPE), null leaves an optional absent, and
  // unknown members at either level are skipped.
  ASSERT_TRUE(decodeBatch(R"({"BATCH_ID":"b","Releves":[{"TYPE":"toner","niveau":null,)"
                          R"("raw":null,"extra":[1]}],"other":1})",
                          &batch)
                  .ok());
  EXPECT_EQ(batch.BatchID, "b");
  ASSERT_EQ(batch.Releves.size(), 1u);
  EXPECT_EQ(batch.Releves[0].Type, "toner");
  EXPECT_FALSE(batch.Releves[0].Niveau);
  EXPECT_FALSE(batch.Releves[0].Raw);

  // These are refused: truncated JSON, releves as an object, a level given as a string or as a
  // fraction, a numeric batch_id, and a top-level array.
  for (const char* bad : {"{", R"({"releves":{}})", R"({"releves":[{"niveau":"12"}]})",
                          R"({"releves":[{"niveau":1.5}]})", R"({"batch_id":7})", "[]"}) {
    syncBatch b;
    EXPECT_FALSE(decodeBatch(bad, &b).ok()) << bad;
  }
}

}  // namespace

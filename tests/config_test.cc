/*
 * Exercises loading, saving and merging the agent's JSON config through LoadConfig, Save and
 * applyServerConfig. A missing file is created with defaults; an existing file is read leniently
 * and is not rewritten on load. FaultyFileSystem wraps the default file system to count writes and
 * to fail writes or renames on demand. This shows that a save writes a .tmp file and then renames
 * it, and that a merge saves only when a held value changes.
 */
#include "config.h"

#include <gtest/gtest.h>

#include "support/process.h"

namespace ts = testing_support;

namespace {

// Exact text of a freshly created file: two-space indentation, keys in a fixed order, and an empty
// printers list rather than null.
const char kFreshFile[] = R"({
  "server_url": "",
  "token": "",
  "enroll_code": "",
  "printers": [],
  "snmp": {
    "version": "2c",
    "community": "public",
    "port": 161,
    "timeout_s": 5,
    "retries": 0
  },
  "toner_interval_min": 15,
  "compteur_interval_min": 1440
})";

// The real file system, with writes or renames refused on demand.
class FaultyFileSystem : public platform::FileSystem {
 public:
  bool fail_write = false;
  bool fail_rename = false;
  // Counts every writeFile call, failed or not; the merge cases use it to tell whether a save
  // happened.
  int saves = 0;

  Result<std::optional<std::string>> readFile(const std::string& path) override {
    return real_->readFile(path);
  }
  Status writeFile(const std::string& path, std::string_view data, unsigned mode,
                   bool durable) override {
    ++saves;
    if (fail_write) return Status::Error("write " + path + ": no space left on device");
    return real_->writeFile(path, data, mode, durable);
  }
  Status rename(const std::string& from, const std::string& to) override {
    if (fail_rename) return Status::Error("rename " + from + ": permission denied");
    return real_->rename(from, to);
  }
  Status remove(const std::string& path) override { return real_->remove(path); }
  Status syncDir(const std::string& dir) override { return real_->syncDir(dir); }
  Result<std::vector<platform::DirEntry>> listDir(const std::string& dir) override {
    return real_->listDir(dir);
  }
  Status createDirs(const std::string& dir, unsigned mode) override {
    return real_->createDirs(dir, mode);
  }

 private:
  // All other operations pass through to the default file system.
  platform::FileSystem* real_ = platform::FileSystem::Default();
};

// Writes the text, then loads it through fs; on a load failure it records the message and returns
// nullptr.
std::unique_ptr<Config> loadText(const ts::TempDir& dir, const std::string& content,
                                 platform::FileSystem* fs = platform::FileSystem::Default()) {
  ts::writeFile(dir.file("config.json"), content);
  auto config = LoadConfig(dir.file("config.json"), fs);
  EXPECT_TRUE(config) << config.error().message();
  return config ? std::move(*config) : nullptr;
}

TEST(Config, MissingFileIsCreatedWithDefaults) {
  ts::TempDir dir;
  auto config = LoadConfig(dir.file("config.json"));
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(ts::readFile(dir.file("config.json")), kFreshFile);
  EXPECT_EQ(ts::fileMode(dir.file("config.json")), 0600);
  // No temporary file is left beside the new config.
  EXPECT_EQ(ts::listDir(dir.path()), std::vector<std::string>{"config.json"});
  ASSERT_TRUE((*config)->Printers.has_value());
  EXPECT_TRUE((*config)->Printers->empty());
  EXPECT_EQ((*config)->SNMP.Community, "public");
}

TEST(Config, EmptyObjectTakesDefaultsAndLoadingWritesNothing) {
  ts::TempDir dir;
  auto config = loadText(dir, "{}");
  ASSERT_TRUE(config);
  // An absent printers key stays unset, which differs from an empty list, and is saved as null.
  EXPECT_FALSE(config->Printers.has_value());
  EXPECT_EQ(config->SNMP.Port, 161);
  EXPECT_EQ(config->TonerIntervalMin, 15);
  EXPECT_EQ(ts::readFile(dir.file("config.json")), "{}");
  ASSERT_TRUE(config->Save().ok());
  std::string saved = ts::readFile(dir.file("config.json"));
  EXPECT_NE(saved.find("\n  \"printers\": null,\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"community\": \"public\""), std::string::npos);
}

TEST(Config, ReadsLenientlyAndKeepsWhatWasWritten) {
  ts::TempDir dir;
  // For duplicate keys that differ in case, the last one wins. A null token reads as empty and
  // printers are kept verbatim. An empty version and port 0 fall back to defaults, while a
  // negative timeout and a negative interval are kept as given.
  auto config = loadText(dir, R"({"SERVER_URL": "https://a", "Server_Url": "https://b <&>",
    "unknown": [1, {"x": null}], "client_name": "Étude Dupont", "token": null,
    "printers": [" 10.0.0.5 ", ""], "snmp": {"version": "", "timeout_s": -3, "port": 0},
    "toner_interval_min": -5, "compteur_interval_min": 9223372036854775807})");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->ServerURL, "https://b <&>");
  EXPECT_EQ(config->ClientName, "Étude Dupont");
  EXPECT_EQ(config->Token, "");
  EXPECT_EQ(*config->Printers, (std::vector<std::string>{" 10.0.0.5 ", ""}));
  EXPECT_EQ(config->SNMP.Version, "2c");
  EXPECT_EQ(config->SNMP.Port, 161);
  EXPECT_EQ(config->SNMP.TimeoutS, -3);
  EXPECT_EQ(config->SNMP.Retries, 0);
  EXPECT_EQ(config->TonerIntervalMin, -5);
  EXPECT_EQ(config->CompteurIntervalMin, INT64_MAX);
  ASSERT_TRUE(config->Save().ok());
  EXPECT_EQ(ts::readFile(dir.file("config.json")), R"({
  "server_url": "https://b \u003c\u0026\u003e",
  "token": "",
  "enroll_code": "",
  "client_name": "Étude Dupont",
  "printers": [
    " 10.0.0.5 ",
    ""
  ],
  "snmp": {
    "version": "2c",
    "community": "public",
    "port": 161,
    "timeout_s": -3,
    "retries": 0
  },
  "toner_interval_min": -5,
  "compteur_interval_min": 9223372036854775807
})");
}

TEST(Config, RefusesMalformedFilesAndLeavesThemUntouched) {
  struct Case {
    std::string content;
    std::string message_part;
  };
  // Empty text, a UTF-8 byte order mark, a trailing comma and a top-level array fail with any
  // message; the other cases must name the bad field. Ports outside 0 to 65535, integers written
  // with a fraction or an exponent, and values past INT64_MAX are refused rather than converted.
  const Case cases[] = {
      {"", ""},
      {"\xEF\xBB\xBF{}", ""},
      {R"({"token": "x",})", ""},
      {R"({"snmp": {"port": 65536}})", "snmp.port"},
      {R"({"snmp": {"port": -1}})", "snmp.port"},
      {R"({"snmp": {"port": 161.0}})", "snmp.port"},
      {R"({"snmp": {"retries": 1e2}})", "snmp.retries"},
      {R"({"snmp": []})", "snmp"},
      {R"({"printers": ["a", 1]})", "printers"},
      {R"({"printers": "a"})", "printers"},
      {R"({"token": 12})", "token"},
      {R"({"toner_interval_min": 9223372036854775808})", "toner_interval_min"},
      {"[]", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    ts::TempDir dir;
    ts::writeFile(dir.file("config.json"), c.content);
    auto config = LoadConfig(dir.file("config.json"));
    ASSERT_FALSE(config);
    EXPECT_NE(config.error().message().find(c.message_part), std::string::npos)
        << config.error().message();
    // A refused file is left as it was.
    EXPECT_EQ(ts::readFile(dir.file("config.json")), c.content);
  }
}

TEST(Config, UnreadablePathsFail) {
  ts::TempDir dir;
  EXPECT_FALSE(LoadConfig(dir.path()));                      // a directory
  // A missing parent directory is not created.
  EXPECT_FALSE(LoadConfig(dir.file("missing/config.json")));  // no directory to create it in
}

TEST(Config, FailedSaveLeavesTheFileWhole) {
  ts::TempDir dir;
  FaultyFileSystem fs;
  auto config = loadText(dir, "{\"token\": \"t\"}", &fs);
  ASSERT_TRUE(config);
  config->Token = "u";
  fs.fail_write = true;
  // The error names the .tmp path, so the new content goes to a temporary file first.
  EXPECT_EQ(config->Save().message(), "write " + dir.file("config.json.tmp") + ": no space left on device");
  fs.fail_write = false;
  fs.fail_rename = true;
  EXPECT_FALSE(config->Save().ok());
  // After a failed rename the original file is still whole.
  EXPECT_EQ(ts::readFile(dir.file("config.json")), "{\"token\": \"t\"}");
  fs.fail_rename = false;
  ASSERT_TRUE(config->Save().ok());
  EXPECT_NE(ts::readFile(dir.file("config.json")).find("\"token\": \"u\""), std::string::npos);
}

TEST(Config, MergesPushedSettings) {
  struct Case {
    std::string name;
    ServerConfig pushed;
    bool saves;
  };
  using Strings = std::vector<std::string>;
  // Only a change to a held value saves. Non-positive intervals are ignored, and a pushed list
  // counts only with PrintersManaged. A different printer order counts as a change, and
  // PrintersManaged without a list clears the local one.
  const Case cases[] = {
      {"nothing", {}, false},
      {"non-positive intervals", {.TonerIntervalMin = -5, .CompteurIntervalMin = 0}, false},
      {"values already held",
       {.TonerIntervalMin = 15, .SNMPVersion = "2c", .SNMPCommunity = "public",
        .Printers = Strings{"a", "b"}, .PrintersManaged = true, .ServerURL = "https://s"},
       false},
      {"unmanaged list", {.Printers = Strings{"z"}}, false},
      {"new interval", {.CompteurIntervalMin = 60}, true},
      {"new community", {.SNMPCommunity = " x "}, true},
      {"reordered list", {.Printers = Strings{"b", "a"}, .PrintersManaged = true}, true},
      {"emptied list", {.PrintersManaged = true}, true},
      {"new url", {.ServerURL = "https://t"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ts::TempDir dir;
    FaultyFileSystem fs;
    auto config = loadText(dir, R"({"server_url": "https://s", "printers": ["a", "b"]})", &fs);
    ASSERT_TRUE(config);
    config->applyServerConfig(c.pushed);
    EXPECT_EQ(fs.saves, c.saves ? 1 : 0);
  }
}

TEST(Config, MergeResultsAndFailedSaveKeepsValuesInMemory) {
  ts::TempDir dir;
  FaultyFileSystem fs;
  auto config = loadText(dir, R"({"server_url": "https://s", "printers": ["a"]})", &fs);
  ASSERT_TRUE(config);
  fs.fail_write = true;
  // The merge changes memory before saving, so a failed save still leaves the new values.
  // PrintersManaged without a list unsets Printers, and the server URL, which was not pushed,
  // stays.
  config->applyServerConfig({.TonerIntervalMin = 30, .SNMPVersion = "1", .PrintersManaged = true});
  EXPECT_EQ(config->TonerIntervalMin, 30);
  EXPECT_EQ(config->SNMP.Version, "1");
  EXPECT_FALSE(config->Printers.has_value());
  EXPECT_EQ(config->ServerURL, "https://s");
  fs.fail_write = false;
  ASSERT_TRUE(config->Save().ok());
  // Once saving works again, the unset list is written as null.
  EXPECT_NE(ts::readFile(dir.file("config.json")).find("\"printers\": null"), std::string::npos);
}

}  // namespace

#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "platform/fs.h"

struct SNMPConfig {
  std::string Version;
  std::string Community;
  uint16_t Port = 0;
  int64_t TimeoutS = 0;
  int64_t Retries = 0;
};

// The settings pushed by the server inside enrolment and heartbeat answers.
struct ServerConfig {
  int64_t TonerIntervalMin = 0;
  int64_t CompteurIntervalMin = 0;
  std::string SNMPVersion;
  std::string SNMPCommunity;
  std::optional<std::vector<std::string>> Printers;  // absent: the server sent no list
  bool PrintersManaged = false;
  std::string ServerURL;
};

// The configuration record and its file config.json: one per process, made by
// LoadConfig and shared by pointer. Members are changed from one thread at a
// time without a lock; `mu` serialises Save only.
struct Config {
  std::string ServerURL;
  std::string Token;
  std::string EnrollCode;
  std::string ClientName;
  // Absent: no list was ever set (written `null`); empty: written `[]`.
  std::optional<std::vector<std::string>> Printers;
  SNMPConfig SNMP;
  int64_t TonerIntervalMin = 0;
  int64_t CompteurIntervalMin = 0;

  // Writes the whole record to `path` through "<path>.tmp", flushed to the
  // disk, and one rename; the file is never left empty or partial.
  Status Save();
  void applyDefaults();
  // Merges pushed settings; saves at most once when something changed. A
  // failed save is not reported: the values stay in memory.
  void applyServerConfig(const ServerConfig& pushed);

  std::string path;
  platform::FileSystem* fs = platform::FileSystem::Default();
  std::mutex mu;
};

// Loads `path`, or creates it with the defaults when it does not exist. The
// file system is the real one unless a test passes its own.
Result<std::unique_ptr<Config>> LoadConfig(const std::string& path,
                                           platform::FileSystem* fs = platform::FileSystem::Default());

// Fills `config` from the text of a config.json; on error (malformed JSON, a
// wrong type, a value out of range) the message says where.
Status decodeConfig(std::string_view content, Config* config);
// The configuration written in the indented form of config.json.
std::string encodeConfig(const Config& config);

bool sameStrings(const std::vector<std::string>& a, const std::vector<std::string>& b);

// config.json beside the program file, or "config.json" when its path is unknown.
std::string defaultConfigPath();

// The conventional default read community of SNMP agents.
inline constexpr const char* kDefaultCommunity = "public";

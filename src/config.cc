/*
 * Reads config.json into a Config, writes it back, and merges settings pushed by the server.
 * Decoding goes member by member: known keys fill their fields, others are ignored, and the first
 * member of the wrong type ends decoding with its name in front of the error. LoadConfig creates
 * and saves a default file when none exists; Save, also called by applyServerConfig, replaces the
 * file through a flushed temporary and a rename under the config's mutex.
 */
#include "config.h"

#include "json.h"
#include "platform/system.h"

namespace {

Status decodeSNMP(const json::Value& value, SNMPConfig* snmp) {
  // A null snmp member leaves the SNMP settings as they are.
  if (value.isNull()) return Status();
  if (value.kind() != json::Value::Kind::kObject) {
    return json::memberError("snmp", Status::Error("objet attendu"));
  }
  for (const auto& [key, member] : value.members()) {
    Status s;
    std::string name;
    // Port is read through a 64-bit temporary bounded to 0..65535, so narrowing to uint16_t cannot
    // wrap.
    int64_t port = snmp->Port;
    if (json::keyIs(key, "version")) {
      s = json::readString(member, &snmp->Version), name = "snmp.version";
    } else if (json::keyIs(key, "community")) {
      s = json::readString(member, &snmp->Community), name = "snmp.community";
    } else if (json::keyIs(key, "port")) {
      s = json::readInteger(member, 0, 65535, &port), name = "snmp.port";
      snmp->Port = static_cast<uint16_t>(port);
    } else if (json::keyIs(key, "timeout_s")) {
      s = json::readInt64(member, &snmp->TimeoutS), name = "snmp.timeout_s";
    } else if (json::keyIs(key, "retries")) {
      s = json::readInt64(member, &snmp->Retries), name = "snmp.retries";
    }
    // name stays empty for unknown keys, where s is still ok.
    if (!s.ok()) return json::memberError(name, s);
  }
  return Status();
}

Status decodeDocument(const json::Value& document, Config* config) {
  // A document that is only null leaves every field untouched.
  if (document.isNull()) return Status();
  if (document.kind() != json::Value::Kind::kObject) {
    return Status::Error("objet JSON attendu au premier niveau");
  }
  for (const auto& [key, member] : document.members()) {
    Status s;
    const char* name = "";
    if (json::keyIs(key, "server_url")) {
      s = json::readString(member, &config->ServerURL), name = "server_url";
    } else if (json::keyIs(key, "token")) {
      s = json::readString(member, &config->Token), name = "token";
    } else if (json::keyIs(key, "enroll_code")) {
      s = json::readString(member, &config->EnrollCode), name = "enroll_code";
    } else if (json::keyIs(key, "client_name")) {
      s = json::readString(member, &config->ClientName), name = "client_name";
    } else if (json::keyIs(key, "printers")) {
      s = json::readStringList(member, &config->Printers), name = "printers";
    } else if (json::keyIs(key, "snmp")) {
      Status nested = decodeSNMP(member, &config->SNMP);
      // decodeSNMP already names the member ("snmp.port"), so its error is passed on unchanged.
      if (!nested.ok()) return nested;
    } else if (json::keyIs(key, "toner_interval_min")) {
      s = json::readInt64(member, &config->TonerIntervalMin), name = "toner_interval_min";
    } else if (json::keyIs(key, "compteur_interval_min")) {
      s = json::readInt64(member, &config->CompteurIntervalMin), name = "compteur_interval_min";
    }
    if (!s.ok()) return json::memberError(name, s);
  }
  return Status();
}

}  // namespace

Status decodeConfig(std::string_view content, Config* config) {
  Result<json::Value> document = json::parse(content);
  if (!document) return document.error();
  return decodeDocument(*document, config);
}

std::string encodeConfig(const Config& c) {
  json::Writer w(json::Style::kIndented);
  w.beginObject();
  w.key("server_url").string(c.ServerURL);
  w.key("token").string(c.Token);
  w.key("enroll_code").string(c.EnrollCode);
  // client_name is written only when set; the other strings are written even when empty.
  if (!c.ClientName.empty()) w.key("client_name").string(c.ClientName);
  w.key("printers");
  if (c.Printers) {
    w.beginArray();
    for (const std::string& printer : *c.Printers) w.string(printer);
    w.endArray();
  } else {
    // An absent printer list is written as null, an empty one as [].
    w.null();
  }
  w.key("snmp").beginObject();
  w.key("version").string(c.SNMP.Version);
  w.key("community").string(c.SNMP.Community);
  w.key("port").integer(c.SNMP.Port);
  w.key("timeout_s").integer(c.SNMP.TimeoutS);
  w.key("retries").integer(c.SNMP.Retries);
  w.endObject();
  w.key("toner_interval_min").integer(c.TonerIntervalMin);
  w.key("compteur_interval_min").integer(c.CompteurIntervalMin);
  w.endObject();
  return w.take();
}

Result<std::unique_ptr<Config>> LoadConfig(const std::string& path, platform::FileSystem* fs) {
  auto config = std::make_unique<Config>();
  config->path = path;
  config->fs = fs;
  Result<std::optional<std::string>> content = fs->readFile(path);
  if (!content) return content.error();
  // No file: defaults and an empty printer list are saved at once, so later runs find a file.
  if (!content->has_value()) {
    config->applyDefaults();
    config->Printers.emplace();
    Status saved = config->Save();
    if (!saved.ok()) return saved;
    return config;
  }
  Status decoded = decodeConfig(**content, config.get());
  if (!decoded.ok()) return decoded;
  // Defaults fill only fields the file left zero or empty, so values given in the file are kept.
  config->applyDefaults();
  return config;
}

Status Config::Save() {
  // The lock serialises concurrent saves, which all share one temporary path.
  std::lock_guard<std::mutex> lock(mu);
  std::string encoded = encodeConfig(*this);
  std::string temporary = path + ".tmp";
  // Flushed before the rename: after a power cut the file is the old one or
  // the new one, never an empty one (which would lose the token).
  Status written = fs->writeFile(temporary, encoded, 0600, /*durable=*/true);
  if (!written.ok()) return written;
  Status renamed = fs->rename(temporary, path);
  if (!renamed.ok()) return renamed;
  // The rename itself reaches the disk with the directory; failing that, the
  // old complete file stays, so there is nothing to report.
  (void)fs->syncDir(platform::dirName(path));
  return Status();
}

void Config::applyDefaults() {
  // Zero and empty mean unset: a file holding port 0 or timeout 0 gets 161 or 5 seconds. Retries
  // has no default, so 0 stays.
  if (SNMP.Version.empty()) SNMP.Version = "2c";
  if (SNMP.Community.empty()) SNMP.Community = kDefaultCommunity;
  if (SNMP.Port == 0) SNMP.Port = 161;
  if (SNMP.TimeoutS == 0) SNMP.TimeoutS = 5;
  if (TonerIntervalMin == 0) TonerIntervalMin = 15;
  if (CompteurIntervalMin == 0) CompteurIntervalMin = 1440;
}

bool sameStrings(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return a == b;
}

void Config::applyServerConfig(const ServerConfig& pushed) {
  bool changed = false;
  // Zero or negative pushed intervals are ignored, so the schedules keep their current values.
  if (pushed.TonerIntervalMin > 0 && pushed.TonerIntervalMin != TonerIntervalMin) {
    TonerIntervalMin = pushed.TonerIntervalMin;
    changed = true;
  }
  if (pushed.CompteurIntervalMin > 0 && pushed.CompteurIntervalMin != CompteurIntervalMin) {
    CompteurIntervalMin = pushed.CompteurIntervalMin;
    changed = true;
  }
  if (!pushed.SNMPVersion.empty() && pushed.SNMPVersion != SNMP.Version) {
    SNMP.Version = pushed.SNMPVersion;
    changed = true;
  }
  if (!pushed.SNMPCommunity.empty() && pushed.SNMPCommunity != SNMP.Community) {
    SNMP.Community = pushed.SNMPCommunity;
    changed = true;
  }
  const std::vector<std::string> none;
  // Replaced only when the server manages printers; an absent and an empty list compare equal, so
  // going from one to the other neither changes nor saves.
  if (pushed.PrintersManaged &&
      !sameStrings(pushed.Printers.value_or(none), Printers.value_or(none))) {
    Printers = pushed.Printers;
    changed = true;
  }
  if (!pushed.ServerURL.empty() && pushed.ServerURL != ServerURL) {
    ServerURL = pushed.ServerURL;
    changed = true;
  }
  // Saved only on change; a failed save is ignored and the new values stay in memory.
  if (changed) (void)Save();
}

std::string defaultConfigPath() {
  Result<std::string> program = platform::executablePath();
  // Without the executable's path, falls back to config.json relative to the working directory.
  if (!program) return "config.json";
  return platform::joinPath(platform::dirName(*program), "config.json");
}

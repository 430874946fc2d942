/*
 * The server's JSON API in three calls built on post: Enroll trades the enrollment code for a
 * token, Heartbeat reports the local address and version, and Sync uploads a batch. post builds
 * the URL from the shared Config, adds the bearer token when asked, hands a JSON object answer to
 * a decoder and turns status 400 and above into an error. Settings the server pushes in enroll and
 * heartbeat answers are read by decodeServerConfig and merged through Config::applyServerConfig.
 */
#include "client.h"

#include "base/text.h"
#include "platform/http.h"
#include "sysinfo.h"

namespace {

// Sent as the agent's OS in every enrollment request.
const char kAgentOS[] = "windows/amd64";

// Answers are read member by member: a member of the wrong type stays at
// zero and does not keep the others from being filled.
ServerConfig decodeServerConfig(const json::Value& v) {
  ServerConfig pushed;
  // Keys not listed below are ignored.
  for (const auto& [key, member] : v.members()) {
    if (json::keyIs(key, "toner_interval_min")) {
      (void)json::readInt64(member, &pushed.TonerIntervalMin);
    } else if (json::keyIs(key, "compteur_interval_min")) {
      (void)json::readInt64(member, &pushed.CompteurIntervalMin);
    } else if (json::keyIs(key, "snmp_version")) {
      (void)json::readString(member, &pushed.SNMPVersion);
    } else if (json::keyIs(key, "snmp_community")) {
      (void)json::readString(member, &pushed.SNMPCommunity);
    } else if (json::keyIs(key, "printers")) {
      (void)json::readStringList(member, &pushed.Printers);
    } else if (json::keyIs(key, "printers_managed")) {
      (void)json::readBool(member, &pushed.PrintersManaged);
    } else if (json::keyIs(key, "server_url")) {
      (void)json::readString(member, &pushed.ServerURL);
    }
  }
  return pushed;
}

}  // namespace

std::string Client::base() const {
  std::string url = cfg->ServerURL;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

Client::Answer Client::post(std::string_view path, const std::string& request,
                            const std::function<void(const json::Value&)>& decode,
                            bool with_token) {
  platform::HttpRequest http{base() + std::string(path), {{"Content-Type", "application/json"}},
                             request};
  if (with_token) {
    // Fails before any network traffic, with status 0, when the agent holds no token.
    if (cfg->Token.empty()) return {0, Status::Error("aucun token (agent non enrôlé)")};
    http.headers.emplace_back("Authorization", "Bearer " + cfg->Token);
  }
  Result<platform::HttpResponse> response = hc->post(http);
  if (!response) return {0, response.error()};
  // The decoder runs for error statuses too; a body that is not a JSON object is ignored without
  // error.
  if (decode && !response->body.empty()) {
    Result<json::Value> document = json::parse(response->body);
    if (document && document->kind() == json::Value::Kind::kObject) decode(*document);
  }
  // Any status below 400 counts as success.
  if (response->status < 400) return {response->status, Status()};
  return {response->status,
          Status::Error("HTTP " + std::to_string(response->status) + ": " +
                        std::string(text::trimSpace(response->body)))};
}

Status Client::Enroll() {
  json::Writer request;
  request.beginObject();
  // The code is sent trimmed and upper-cased, so " abcd-12 " and "ABCD-12" enroll alike.
  request.key("code").string(text::toUpper(text::trimSpace(cfg->EnrollCode)));
  request.key("hostname").string(hostname());
  request.key("os").string(kAgentOS);
  request.key("version").string(agentVersion);
  request.key("ip_locale").string(localIP());
  request.endObject();

  std::string token;
  ServerConfig pushed;
  Answer answer = post("/api/collecteur/enroll", request.take(), [&](const json::Value& doc) {
    for (const auto& [key, member] : doc.members()) {
      if (json::keyIs(key, "token")) {
        (void)json::readString(member, &token);
      } else if (json::keyIs(key, "config") && member.kind() == json::Value::Kind::kObject) {
        pushed = decodeServerConfig(member);
      }
    }
  }, /*with_token=*/false);
  // Errors return before anything is stored, so a failed enrollment keeps the code for another
  // attempt.
  if (!answer.error.ok()) return answer.error;
  if (token.empty()) return Status::Error("réponse d'enrôlement sans token");
  cfg->Token = token;
  // applyServerConfig may save already; the Save below writes the token and the cleared code even
  // when nothing pushed is new.
  cfg->EnrollCode.clear();
  cfg->applyServerConfig(pushed);
  return cfg->Save();
}

Status Client::Heartbeat() {
  json::Writer request;
  request.beginObject();
  request.key("ip_locale").string(localIP());
  request.key("version").string(agentVersion);
  request.endObject();

  ServerConfig pushed;
  Answer answer = post("/api/collecteur/heartbeat", request.take(), [&](const json::Value& doc) {
    for (const auto& [key, member] : doc.members()) {
      if (json::keyIs(key, "config") && member.kind() == json::Value::Kind::kObject) {
        pushed = decodeServerConfig(member);
      }
    }
  }, /*with_token=*/true);
  if (!answer.error.ok()) return answer.error;
  // Pushed settings are applied only after a successful answer, although post decodes them for
  // error statuses too.
  cfg->applyServerConfig(pushed);
  return Status();
}

// The status goes back to the caller, so no answer (0) can be told apart from a refusal.
Client::Answer Client::Sync(const syncBatch& batch) {
  // The answer ({"ok", "stored"}) tells nothing the status does not.
  return post("/api/collecteur/sync", encodeBatch(batch), nullptr, /*with_token=*/true);
}

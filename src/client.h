#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "config.h"
#include "json.h"
#include "releve.h"

namespace platform {
class HttpClient;
}

inline constexpr const char* agentVersion = "0.2.0";

// The provider's server API. Reads ServerURL and Token from the shared Config
// at every request; keeps no state of its own. One request at a time.
class Client {
 public:
  // Both must outlive the client.
  Client(Config* cfg, platform::HttpClient* hc) : cfg(cfg), hc(hc) {}

  struct Answer {
    int status = 0;  // 0 when no answer was received
    Status error;
  };
  // POSTs `request` (a compact JSON document) to base() + path; the answer
  // body (at most 1 MiB) is handed to `decode` when it parses as JSON,
  // whatever the status. Status 400 and above give "HTTP %d: %s".
  Answer post(std::string_view path, const std::string& request,
              const std::function<void(const json::Value&)>& decode, bool with_token);
  // ServerURL without its trailing "/" characters.
  std::string base() const;

  Status Enroll();
  Status Heartbeat();
  Answer Sync(const syncBatch& batch);

 private:
  Config* cfg;
  platform::HttpClient* hc;
};

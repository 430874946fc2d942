#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/process.h"

namespace testing_support {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// One scripted answer of HttpsServer.
struct HttpsAnswer {
  int status = 200;
  HeaderPairs headers;                 // Content-Length is added unless named here
  std::string body;                    // any bytes
  std::size_t repeat = 1;              // the body is sent this many times over
  int interim = 0;                     // when set, a 1xx status line (100, 103) sent first
  std::chrono::milliseconds delay{0};  // waited before answering, after any interim status
  // When set, the body goes out drip_bytes at a time, this far apart.
  std::chrono::milliseconds drip_interval{0};
  std::size_t drip_bytes = 1;
  enum class Hangup { kNone, kClose, kReset };
  Hangup hangup = Hangup::kNone;  // end the connection without answering

  static HttpsAnswer Redirect(int status, const std::string& location) {
    return {.status = status, .headers = {{"Location", location}}};
  }
};

// One request as the server read it.
struct ReceivedRequest {
  std::string listener;  // "127.0.0.1" or "127.0.0.2": the address the client connected to
  std::string head;      // request line and header lines, byte for byte
  std::string method;
  std::string target;   // path and query
  HeaderPairs headers;  // in order, names in their original case, values without surrounding blanks
  std::string body;

  // The value of the first header of that name (any case), if present.
  std::optional<std::string> header(std::string_view name) const;
};

// A real HTTPS server on loopback (tests/peers/https_server.py) with a
// certificate from a certification authority made for it alone. The same port
// answers on 127.0.0.1 (url) and 127.0.0.2 (otherHostUrl), which a client sees
// as two hosts; the certificate names both, and "localhost".
// Until scripted, it answers 200 with an empty body. Clients trust it only
// when SSL_CERT_FILE names caFile() (see TrustServer). Stopped on destruction.
// Failures to start throw std::runtime_error.
class HttpsServer {
 public:
  HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;
  ~HttpsServer();

  int port() const { return port_; }
  // "https://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "/") const;
  // The same server as "https://127.0.0.2:<port>" followed by `path`.
  std::string otherHostUrl(std::string_view path = "/") const;
  // The PEM file of the authority that signed the server's certificate.
  std::string caFile() const { return dir_.file("ca.pem"); }
  // The directory that holds only caFile(), hashed for SSL_CERT_DIR.
  std::string caDir() const { return dir_.file("ca-dir"); }

  // The requests that arrive from now on get these answers in order; the last
  // one answers every request beyond them.
  void script(const std::vector<HttpsAnswer>& answers);
  // Every request received so far, in order of arrival. A request is recorded
  // before it is answered.
  std::vector<ReceivedRequest> received() const;
  // Connections accepted so far, including those whose TLS handshake failed.
  int connectionCount() const;

 private:
  TempDir dir_;
  int generation_ = 0;
  int port_ = 0;
  std::unique_ptr<Child> child_;
};

// Sets (or, with nullopt, removes) an environment variable for its lifetime,
// then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Makes clients created during its lifetime trust `server`: SSL_CERT_FILE
// names its authority in place of the system's bundle; SSL_CERT_DIR is removed.
class TrustServer {
 public:
  explicit TrustServer(const HttpsServer& server)
      : file_("SSL_CERT_FILE", server.caFile()), dir_("SSL_CERT_DIR", std::nullopt) {}

 private:
  ScopedEnv file_;
  ScopedEnv dir_;
};

}  // namespace testing_support

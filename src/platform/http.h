#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/status.h"

namespace platform {

struct HttpRequest {
  // An absolute http:// or https:// URL.
  std::string url;
  // Sent as given, in order; no line breaks allowed in names or values.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct HttpResponse {
  int status = 0;
  // At most the client's body cap: what lay beyond it was never read.
  std::string body;
};

// An HTTPS client for POST requests. Certificates are always verified against
// the system's trust store; on POSIX systems SSL_CERT_FILE and SSL_CERT_DIR,
// read once by Create, replace the default bundle file and directory as they do
// for OpenSSL's own tools. Proxies come from the environment as the platform's
// client takes them. Redirects are followed as a browser does (at most 10; 307
// and 308 repeat the POST with its body, 301, 302 and 303 turn it into a GET
// without body); an Authorization header never goes to another scheme, host or
// port. Beyond the given headers the request carries only those the platform's
// client always sends (Host, Content-Length, Accept), no Expect.
//
// post may be called from several threads; the calls then run one after another.
class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // `limit` bounds each whole exchange: connection, TLS, redirects, sending and
  // reading the body. `body_cap` bounds the bytes kept of an answer's body.
  static std::unique_ptr<HttpClient> Create(std::chrono::milliseconds limit, std::size_t body_cap);

  // Once the final answer's status and headers have arrived, the result is that
  // answer, even when its body is then cut short (limit, cap, read error): the
  // body holds what arrived. Everything else is an error ("POST <url> : <why>"):
  // no answer, a URL that is not absolute http(s), a header with a line break
  // (these two without any network traffic), more than 10 redirects.
  virtual Result<HttpResponse> post(const HttpRequest& request) = 0;
};

}  // namespace platform

/*
 * Implements HttpClient on libcurl. Redirects are followed in code, one curl transfer per hop, on
 * a single reused easy handle behind a mutex. post first checks the URL and headers, then loops
 * over hops. On each hop it builds the header list, prepare resets and configures the handle with
 * the time left before one overall deadline, and the header and body callbacks fill a Reception. A
 * redirect rewrites the URL, drops Authorization when the origin changes and drops body headers
 * when the method turns to GET; any other completed answer is returned.
 */
#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/http.h"

namespace platform {
namespace {

constexpr int kMaxRedirects = 10;

struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct ListCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListCleanup>;

struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlCleanup>;

struct CurlText {
  void operator()(char* text) const { curl_free(text); }
};
using CurlString = std::unique_ptr<char, CurlText>;

bool globalInitOk() {
  // curl_global_init runs once, on the first call, through the static local's initialization;
  // every later call reuses its remembered result.
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  return rc == CURLE_OK;
}

// ASCII-only case folding that does not depend on the C locale, used for header names, schemes and
// origins.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return asciiLower(x) == asciiLower(y);
         });
}

std::optional<std::string> envValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// Checked here rather than by curl, which would guess "http://" for a bare host.
Status checkUrl(const std::string& url) {
  // A scheme is the letters, digits, '+', '-' or '.' before the first colon, followed by "://";
  // "example.org/x" and "mailto:x" fail here.
  std::size_t colon = url.find(':');
  bool has_scheme =
      colon != std::string::npos && colon > 0 && url.compare(colon, 3, "://") == 0 &&
      std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '-' || c == '.';
      });
  if (!has_scheme) return Status::Error("URL sans schéma (http:// ou https:// attendu)");
  std::string_view scheme(url.data(), colon);
  if (!sameName(scheme, "http") && !sameName(scheme, "https")) {
    return Status::Error("schéma non pris en charge : " + std::string(scheme));
  }
  // An embedded NUL would cut the string curl receives through c_str, so such a URL is refused
  // before parsing.
  if (url.find('\0') != std::string::npos) return Status::Error("URL invalide");
  UrlHandle parsed(curl_url());
  if (!parsed) return Status::Error("mémoire insuffisante");
  CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) return Status::Error(std::string("URL invalide : ") + curl_url_strerror(rc));
  return Status();
}

bool isTokenChar(char c) {
  // Header names must consist of HTTP token characters.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A line break in a header would let its value write further headers.
Status checkHeaders(const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenChar)) {
      return Status::Error("nom d'en-tête invalide");
    }
    // The explicit length of 3 puts the NUL byte in the set; a plain literal would end before it.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return Status::Error("en-tête " + name + " : saut de ligne dans la valeur");
    }
  }
  return Status();
}

// Scheme, host and port, in the form that decides whether credentials may follow a redirect.
std::string originOf(const std::string& url) {
  UrlHandle parsed(curl_url());
  // Any parse failure gives an empty string.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return "";
  std::string origin;
  for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* text = nullptr;
    if (curl_url_get(parsed.get(), part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK) return "";
    CurlString owned(text);
    std::string piece(text);
    std::transform(piece.begin(), piece.end(), piece.begin(), asciiLower);
    origin += piece + "|";
  }
  return origin;
}

// What one curl transfer (one hop) received.
struct Reception {
  std::size_t body_cap = 0;
  int status = 0;
  // The blank line after a final (non-1xx) status line has arrived.
  bool headers_complete = false;
  std::string body;
};

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* reception = static_cast<Reception*>(user);
  std::string_view line(data, size * count);
  // Each status line, whether a 1xx interim one or the final one, restarts the reception: new
  // status, headers not complete, body cleared.
  if (line.starts_with("HTTP/")) {
    std::size_t space = line.find(' ');
    int status = 0;
    // Reads the digits after the first space: "HTTP/1.1 404 Not Found" gives 404, and a line
    // without a space leaves 0.
    for (std::size_t i = space + 1;
         space != std::string_view::npos && i < line.size() && line[i] >= '0' && line[i] <= '9';
         ++i) {
      status = status * 10 + (line[i] - '0');
    }
    reception->status = status;
    reception->headers_complete = false;
    reception->body.clear();
  } else if (line == "\r\n" || line == "\n") {
    // A blank line ends a header block, but only one after a status of 200 or more marks the
    // answer's headers as complete, so a "100 Continue" block does not.
    reception->headers_complete = reception->status >= 200;
  }
  return size * count;
}

size_t onBodyBytes(char* data, size_t size, size_t count, void* user) {
  auto* reception = static_cast<Reception*>(user);
  // body.size() stays at or below body_cap because only up to room bytes are ever appended; with
  // 10 bytes of room and 100 offered, 10 are kept.
  std::size_t room = reception->body_cap - reception->body.size();
  std::size_t taken = std::min(room, size * count);
  reception->body.append(data, taken);
  // A short count makes curl stop reading, so nothing beyond the cap is received.
  return taken;
}

bool isFollowedRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Only 301, 302 and 303 change the method; 307 and 308 keep the POST and its body.
bool changesToGet(int status) { return status == 301 || status == 302 || status == 303; }

// Headers that describe a body, dropped with it when a redirect turns the POST into a GET.
bool describesBody(std::string_view name) {
  for (std::string_view body_header :
       {"Content-Type", "Content-Encoding", "Content-Language", "Content-Location"}) {
    if (sameName(name, body_header)) return true;
  }
  return false;
}

class CurlHttpClient final : public HttpClient {
 public:
  // The certificate environment variables are read once here, so later changes to them do not
  // affect this client.
  CurlHttpClient(std::chrono::milliseconds limit, std::size_t body_cap)
      : limit_(limit),
        body_cap_(body_cap),
        ca_file_(envValue("SSL_CERT_FILE")),
        ca_dir_(envValue("SSL_CERT_DIR")) {}

  Result<HttpResponse> post(const HttpRequest& request) override {
    auto fail = [&](const std::string& why) -> Status {
      return Status::Error("POST " + request.url + " : " + why);
    };
    // These checks come before the lock and the handle, so bad input fails with no network
    // traffic.
    if (Status s = checkUrl(request.url); !s.ok()) return fail(s.message());
    if (Status s = checkHeaders(request.headers); !s.ok()) return fail(s.message());
    if (!globalInitOk()) return fail("initialisation de libcurl impossible");

    // One easy handle serves every call, so concurrent posts run one after another.
    std::lock_guard<std::mutex> lock(mutex_);
    // The handle is created on first use and kept across calls, so its connection cache lasts
    // between requests.
    if (!easy_) easy_.reset(curl_easy_init());
    if (!easy_) return fail("initialisation de libcurl impossible");

    // One deadline covers every hop: with a 30 s limit and 12 s spent on a first hop, the next hop
    // gets 18 s.
    auto deadline = std::chrono::steady_clock::now() + limit_;
    std::string url = request.url;
    std::string origin = originOf(url);
    // The headers are copied because redirects may remove entries from them.
    auto headers = request.headers;
    bool is_post = true;
    for (int redirects = 0;; ++redirects) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return fail("délai dépassé");

      Reception reception;
      reception.body_cap = body_cap_;
      // Cleared so that a message left by an earlier transfer is not taken for this one's.
      error_text_[0] = '\0';
      HeaderList header_list = headerList(headers, is_post);
      if (!header_list) return fail("mémoire insuffisante");
      prepare(url, header_list.get(), is_post ? &request.body : nullptr, left, &reception);
      CURLcode rc = curl_easy_perform(easy_.get());
      // Without a final header block there is no answer, so even a successful curl code fails
      // here. Once the headers are complete, a body cut short by the cap or the timeout still
      // yields the answer.
      if (!reception.headers_complete) {
        return fail(error_text_[0] != '\0' ? error_text_ : curl_easy_strerror(rc));
      }

      char* location = nullptr;
      // A redirect status without a usable Location is returned as the answer itself.
      if (isFollowedRedirect(reception.status) &&
          curl_easy_getinfo(easy_.get(), CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
          location != nullptr) {
        // The check fires on the eleventh redirect answer, so at most kMaxRedirects hops are
        // followed.
        if (redirects == kMaxRedirects) {
          return fail("plus de " + std::to_string(kMaxRedirects) + " redirections");
        }
        // curl gives CURLINFO_REDIRECT_URL already resolved against the current URL, so a relative
        // Location arrives absolute.
        url = location;
        if (Status s = checkUrl(url); !s.ok()) return fail("redirection : " + s.message());
        // Each hop is compared with the first request's origin, not with the previous hop's.
        if (originOf(url) != origin) {
          std::erase_if(headers, [](const auto& h) { return sameName(h.first, "Authorization"); });
        }
        // Once switched to GET, is_post stays false, so any later 307 or 308 hop repeats a GET.
        if (is_post && changesToGet(reception.status)) {
          is_post = false;
          std::erase_if(headers, [](const auto& h) { return describesBody(h.first); });
        }
        continue;
      }
      // Statuses that are not followed redirects, error codes such as 500 included, are results
      // rather than failures.
      return HttpResponse{.status = reception.status, .body = std::move(reception.body)};
    }
  }

 private:
  // Our header list; curl's own defaults we do not want are switched off by
  // naming them without a value.
  static HeaderList headerList(const std::vector<std::pair<std::string, std::string>>& headers,
                               bool is_post) {
    // On any append failure the partial list is freed and an empty handle is returned, which post
    // reports as out of memory.
    curl_slist* list = nullptr;
    auto add = [&list](const std::string& line) {
      curl_slist* grown = curl_slist_append(list, line.c_str());
      if (grown == nullptr) {
        curl_slist_free_all(list);
        list = nullptr;
        return false;
      }
      list = grown;
      return true;
    };
    bool has_content_type = false;
    for (const auto& [name, value] : headers) {
      has_content_type = has_content_type || sameName(name, "Content-Type");
      // "Name:" would remove the header; "Name;" sends it empty.
      if (!add(value.empty() ? name + ";" : name + ": " + value)) return HeaderList();
    }
    // "Expect:" with no value stops curl from adding its own Expect header.
    if (!add("Expect:")) return HeaderList();
    // Without this, curl would add its default form Content-Type to a POST; a GET sends no body,
    // so nothing needs suppressing.
    if (is_post && !has_content_type && !add("Content-Type:")) return HeaderList();
    return HeaderList(list);
  }

  void prepare(const std::string& url, curl_slist* headers, const std::string* body,
               std::chrono::milliseconds left, Reception* reception) {
    CURL* easy = easy_.get();
    // Keeps the connection cache, so a same-host redirect or the next request reuses it.
    curl_easy_reset(easy);
    // The reset clears every option, so each hop sets all of them again, callbacks and error
    // buffer included.
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Each hop's timeout is the budget that remains, in milliseconds.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (ca_file_) curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file_->c_str());
    if (ca_dir_) curl_easy_setopt(easy, CURLOPT_CAPATH, ca_dir_->c_str());
    // post's loop follows redirects itself so that it can apply its own header rules to each hop.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps a tunnel's "200 Connection established" from passing for the answer.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    if (body != nullptr) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      // CURLOPT_POSTFIELDS does not copy the data, so the body must stay alive through
      // curl_easy_perform; it belongs to the caller's request.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
    } else {
      // A hop that has turned into a GET sends no body.
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, reception);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBodyBytes);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, reception);
    // curl writes a failed transfer's detail into error_text_, which post prefers over the generic
    // text for the code.
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text_);
  }

  const std::chrono::milliseconds limit_;
  const std::size_t body_cap_;
  const std::optional<std::string> ca_file_;
  const std::optional<std::string> ca_dir_;
  std::mutex mutex_;
  EasyHandle easy_;
  // CURL_ERROR_SIZE is the buffer size that curl requires for CURLOPT_ERRORBUFFER.
  char error_text_[CURL_ERROR_SIZE] = {};
};

}  // namespace

std::unique_ptr<HttpClient> HttpClient::Create(std::chrono::milliseconds limit,
                                               std::size_t body_cap) {
  return std::make_unique<CurlHttpClient>(limit, body_cap);
}

}  // namespace platform

/*
 * Exercises platform::HttpClient against a local HTTPS test server that replays scripted answers
 * and records each request it receives. Each fixture test owns a server and a TrustServer bound to
 * it, so a client made inside the test trusts the server's certificate. The HttpTrust tests set
 * the certificate variables themselves instead. The tests pin down the client's contract: any
 * status is a response, bodies are cut at the cap, and a body still arriving at the time limit is
 * kept. Missing answers and unusable requests become errors prefixed with "POST <url> : ", and
 * redirects are followed by browser rules for at most ten hops.
 */
#include "platform/http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "support/https_server.h"

namespace ts = testing_support;
using std::chrono::milliseconds;

namespace {

// Body cap passed to every client, 1048576 bytes. BodyIsCutAtTheCap probes sizes one below, at,
// one above and three times this value.
constexpr std::size_t kCap = 1048576;
// Long enough never to run out on a busy machine, except where a test wants it to.
constexpr milliseconds kLimit{20000};

using Answer = ts::HttpsAnswer;

// Makes a new client on each call. VariablesAreReadWhenTheClientIsMade depends on this, since the
// certificate variables are read at creation.
std::unique_ptr<platform::HttpClient> client(milliseconds limit = kLimit) {
  return platform::HttpClient::Create(limit, kCap);
}

// Names are sorted so the comparison ignores the order in which the client sends headers. A
// repeated header would appear twice.
std::vector<std::string> headerNames(const ts::ReceivedRequest& request) {
  std::vector<std::string> names;
  for (const auto& header : request.headers) names.push_back(header.first);
  std::sort(names.begin(), names.end());
  return names;
}

// trust_ is built from server_, so server_ must stay declared first; members are constructed in
// declaration order.
class HttpTest : public ::testing::Test {
 protected:
  ts::HttpsServer server_;
  ts::TrustServer trust_{server_};
};

TEST_F(HttpTest, AnyStatusIsAnAnswerWithItsBody) {
  auto http = client();
  // A 4xx or 5xx status still returns a value carrying the status and body. Only a transport
  // failure is an error, so callers must inspect status themselves.
  for (int status : {200, 201, 399, 400, 401, 500, 503}) {
    SCOPED_TRACE(status);
    std::string body = "réponse " + std::to_string(status) + "\n";
    server_.script({{.status = status, .body = body}});
    auto response = http->post({.url = server_.url("/api/x"), .body = "{}"});
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(response->body, body);
  }
}

TEST_F(HttpTest, BodyIsCutAtTheCap) {
  auto http = client();
  // Size 0 checks an empty body, and kCap - 1, kCap and kCap + 1 bracket the boundary. A
  // 1048577-byte body comes back as 1048576 bytes, and 3 * kCap comes back as kCap.
  for (std::size_t size : {std::size_t{0}, kCap - 1, kCap, kCap + 1, 3 * kCap}) {
    SCOPED_TRACE(size);
    server_.script({{.status = 500, .body = "x", .repeat = size}});
    auto response = http->post({.url = server_.url("/big")});
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, 500);
    EXPECT_TRUE(response->body == std::string(std::min(size, kCap), 'x'));
  }
}

TEST_F(HttpTest, BodyStillArrivingAtTheLimitIsKept) {
  std::string pattern = "goutte;";
  // The server sends the seven-byte pattern every 50 ms for 1000 repeats, roughly 50 s in all,
  // while the client allows 2 s. The limit therefore expires mid-body, and the client must return
  // a non-empty prefix of the whole stream as a success.
  server_.script({{.status = 202,
                   .body = pattern,
                   .repeat = 1000,
                   .drip_interval = milliseconds(50),
                   .drip_bytes = pattern.size()}});
  auto response = client(milliseconds(2000))->post({.url = server_.url("/lent")});
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 202);
  ASSERT_FALSE(response->body.empty());
  EXPECT_LT(response->body.size(), pattern.size() * 1000);
  std::string whole;
  for (int i = 0; i < 1000; ++i) whole += pattern;
  EXPECT_TRUE(whole.starts_with(response->body));
}

TEST_F(HttpTest, NoAnswerIsAnError) {
  struct Case {
    const char* name;
    Answer answer;
  };
  // Unlike a slow body, each of these is an error: a reset, a close, headers delayed 3 s past the
  // 2 s limit, or only an interim 103 before that delay.
  const Case cases[] = {
      {"reset", {.hangup = Answer::Hangup::kReset}},
      {"close", {.hangup = Answer::Hangup::kClose}},
      {"headers after the limit", {.delay = milliseconds(3000)}},
      {"interim status only", {.interim = 103, .delay = milliseconds(3000)}},
  };
  auto http = client(milliseconds(2000));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.script({c.answer});
    std::string url = server_.url("/api/sync");
    auto response = http->post({.url = url, .body = "{}"});
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().message().starts_with("POST " + url + " : "))
        << response.error().message();
    // "POST " and " : " add 8 bytes to the url. Requiring more than url.size() + 8 means some
    // cause text follows the prefix.
    EXPECT_GT(response.error().message().size(), url.size() + 8);
  }
}

TEST_F(HttpTest, UnusableRequestFailsWithoutTraffic) {
  std::string port = std::to_string(server_.port());
  struct Case {
    std::string url;
    ts::HeaderPairs headers;
    std::string message;
  };
  // All of these are refused before connecting: a missing or unsupported scheme, an unparsable
  // URL, a header value containing CR LF, and a header name containing a space. connectionCount
  // confirms that no traffic reached the server.
  const Case cases[] = {
      {"", {}, "POST  : URL sans schéma (http:// ou https:// attendu)"},
      {"/api/collecteur/enroll",
       {},
       "POST /api/collecteur/enroll : URL sans schéma (http:// ou https:// attendu)"},
      {"127.0.0.1:" + port + "/api",
       {},
       "POST 127.0.0.1:" + port + "/api : URL sans schéma (http:// ou https:// attendu)"},
      {"ftp://127.0.0.1:" + port + "/",
       {},
       "POST ftp://127.0.0.1:" + port + "/ : schéma non pris en charge : ftp"},
      {"https://[::1/", {}, "POST https://[::1/ : URL invalide : Bad IPv6 address"},
      {server_.url("/x"),
       {{"Authorization", "Bearer a\r\nX-Injecte: 1"}},
       "POST " + server_.url("/x") + " : en-tête Authorization : saut de ligne dans la valeur"},
      {server_.url("/x"),
       {{"Mauvais nom", "1"}},
       "POST " + server_.url("/x") + " : nom d'en-tête invalide"},
  };
  auto http = client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto response = http->post({.url = c.url, .headers = c.headers, .body = "{}"});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), c.message);
  }
  EXPECT_EQ(server_.connectionCount(), 0);
}

TEST_F(HttpTest, RequestReachesTheServerAsGiven) {
  std::string body = R"({"batch_id":"b1","releves":[]})";
  auto response = client()->post(
      {.url = server_.url("/api/collecteur/sync?essai=1"),
       .headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer jeton-é"}},
       .body = body});
  ASSERT_TRUE(response) << response.error().message();
  auto received = server_.received();
  ASSERT_EQ(received.size(), 1u);
  const ts::ReceivedRequest& request = received[0];
  EXPECT_TRUE(request.head.starts_with("POST /api/collecteur/sync?essai=1 HTTP/1.1\r\n"))
      << request.head;
  // Besides the caller's two headers, the client adds only Accept, Content-Length and Host. Host
  // carries the explicit port.
  EXPECT_EQ(headerNames(request),
            (std::vector<std::string>{"Accept", "Authorization", "Content-Length", "Content-Type",
                                      "Host"}));
  EXPECT_EQ(request.header("Host"), "127.0.0.1:" + std::to_string(server_.port()));
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("Authorization"), "Bearer jeton-é");
  EXPECT_EQ(request.header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(request.body, body);
}

TEST_F(HttpTest, LargeOrEmptyBodyGoesWithoutExpectOrDefaultContentType) {
  // Bytes i * 7 cast to char cover every byte value, NUL included. The body is over twice the cap,
  // which shows the cap applies only to responses.
  std::string large(2 * kCap + 7, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
  auto http = client();
  for (const std::string& body : {large, std::string()}) {
    ASSERT_TRUE(http->post({.url = server_.url("/up"), .body = body}));
  }
  auto received = server_.received();
  ASSERT_EQ(received.size(), 2u);
  for (const auto& request : received) {
    EXPECT_EQ(request.method, "POST");
    // No Content-Type is added when the caller gives none, and no Expect header appears even for
    // the large upload. An empty body still sends Content-Length: 0.
    EXPECT_EQ(headerNames(request), (std::vector<std::string>{"Accept", "Content-Length", "Host"}));
  }
  EXPECT_TRUE(received[0].body == large);
  EXPECT_EQ(received[1].header("Content-Length"), "0");
  EXPECT_EQ(received[1].body, "");
}

TEST_F(HttpTest, RedirectsAreFollowedAsByABrowser) {
  struct Case {
    int status;
    bool other_host;
    bool relative;
    const char* method;  // of the request that follows
    bool keeps_body;     // with its Content-Type
    bool keeps_authorization;
  };
  // 307 and 308 repeat the POST with its body and Content-Type. 301, 302 and 303 switch to GET and
  // drop the body, Content-Type and Content-Length. Authorization is dropped whenever the target
  // host differs, whatever the status.
  const Case cases[] = {
      {307, false, false, "POST", true, true}, {308, false, true, "POST", true, true},
      {307, true, false, "POST", true, false}, {308, true, false, "POST", true, false},
      {301, false, false, "GET", false, true}, {302, false, true, "GET", false, true},
      {303, false, false, "GET", false, true}, {301, true, false, "GET", false, false},
      {303, true, false, "GET", false, false},
  };
  auto http = client();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + (c.other_host ? " vers un autre hôte" : ""));
    std::string location = c.relative     ? "/suite"
                           : c.other_host ? server_.otherHostUrl("/suite")
                                          : server_.url("/suite");
    server_.script({Answer::Redirect(c.status, location), {.status = 201, .body = "fin"}});
    // received() accumulates across cases, so counts are taken relative to before.
    std::size_t before = server_.received().size();
    auto response = http->post(
        {.url = server_.url("/debut"),
         .headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer t"}},
         .body = "{\"a\":1}"});
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->body, "fin");
    auto received = server_.received();
    ASSERT_EQ(received.size(), before + 2);
    const ts::ReceivedRequest& followed = received.back();
    EXPECT_EQ(followed.listener, c.other_host ? "127.0.0.2" : "127.0.0.1");
    EXPECT_EQ(followed.target, "/suite");
    EXPECT_EQ(followed.method, c.method);
    EXPECT_EQ(followed.body, c.keeps_body ? "{\"a\":1}" : "");
    EXPECT_EQ(followed.header("Content-Type").has_value(), c.keeps_body);
    EXPECT_EQ(followed.header("Content-Length").has_value(), c.keeps_body);
    EXPECT_EQ(followed.header("Authorization").has_value(), c.keeps_authorization);
  }
}

TEST_F(HttpTest, AtMostTenRedirects) {
  auto http = client();
  for (int redirects : {10, 11}) {
    SCOPED_TRACE(redirects);
    // With 10 redirects, the 11th request reaches the 200. With 11, the client gives up after the
    // 11th request, which got yet another redirect. Both cases therefore send exactly 11 requests.
    std::vector<Answer> answers(redirects, Answer::Redirect(307, "/encore"));
    answers.push_back({.status = 200, .body = "arrivé"});
    server_.script(answers);
    std::size_t before = server_.received().size();
    auto response = http->post({.url = server_.url("/boucle"), .body = "x"});
    if (redirects == 10) {
      ASSERT_TRUE(response) << response.error().message();
      EXPECT_EQ(response->body, "arrivé");
    } else {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().message(),
                "POST " + server_.url("/boucle") + " : plus de 10 redirections");
    }
    EXPECT_EQ(server_.received().size() - before, 11u);
  }
}

TEST(HttpTrust, ServerIsTrustedOnlyThroughTheCertificateVariables) {
  ts::HttpsServer server;
  struct Case {
    const char* name;
    std::optional<std::string> cert_file;
    std::optional<std::string> cert_dir;
    bool trusted;
  };
  // The certificate file alone or the directory alone is enough. With neither, the connection is
  // refused, and only the two trusted cases count as received requests.
  const Case cases[] = {
      {"system store", std::nullopt, std::nullopt, false},
      {"SSL_CERT_FILE", server.caFile(), std::nullopt, true},
      {"SSL_CERT_DIR", std::nullopt, server.caDir(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ts::ScopedEnv file("SSL_CERT_FILE", c.cert_file);
    ts::ScopedEnv dir("SSL_CERT_DIR", c.cert_dir);
    auto response = client()->post({.url = server.url("/api"), .body = "{}"});
    EXPECT_EQ(response.has_value(), c.trusted) << (response ? "" : response.error().message());
  }
  EXPECT_EQ(server.received().size(), 2u);
}

TEST(HttpTrust, VariablesAreReadWhenTheClientIsMade) {
  ts::HttpsServer server;
  std::unique_ptr<platform::HttpClient> http;
  {
    // The trust set up by TrustServer lasts only for this block. The client created inside it must
    // keep trusting the server afterwards, even with SSL_CERT_FILE absent.
    ts::TrustServer trust(server);
    http = client();
  }
  ts::ScopedEnv file("SSL_CERT_FILE", std::nullopt);
  auto response = http->post({.url = server.url("/api")});
  EXPECT_TRUE(response) << response.error().message();
}

}  // namespace

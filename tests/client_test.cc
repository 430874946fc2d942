// The server client against a real HTTPS server on loopback.
#include "client.h"

#include <gtest/gtest.h>

#include "platform/http.h"
#include "queue.h"
#include "support/https_server.h"
#include "sysinfo.h"

namespace ts = testing_support;
using Answer = ts::HttpsAnswer;

namespace {

// The config names the server with a doubled trailing slash, yet requests still arrive at
// /api/collecteur paths. The client holds cfg_ and http_ by raw pointer, and it is declared last,
// so it is destroyed before both.
class ClientTest : public testing::Test {
 protected:
  void SetUp() override {
    ts::writeFile(dir_.file("config.json"),
                  R"({"server_url": ")" + server_.url("//") + R"(", "enroll_code": "  abc-12 "})");
    // Takes ownership of the Config loaded from the file written just above.
    cfg_ = std::move(*LoadConfig(dir_.file("config.json")));
    client_ = std::make_unique<Client>(cfg_.get(), http_.get());
  }

  std::string savedConfig() const { return ts::readFile(dir_.file("config.json")); }

  ts::TempDir dir_;
  ts::HttpsServer server_;
  ts::TrustServer trust_{server_};
  std::unique_ptr<platform::HttpClient> http_ =
      platform::HttpClient::Create(std::chrono::seconds(20), 1 << 20);
  std::unique_ptr<Config> cfg_;
  std::unique_ptr<Client> client_;
};

TEST_F(ClientTest, EnrollSendsTheCodeAndKeepsTheToken) {
  // collecteur_id and toner_interval_min have the wrong JSON types. Enrolment still succeeds, the
  // wrong-typed interval is ignored, and printers_managed true lets the pushed list replace the
  // local one.
  server_.script({{.body = R"({"token":"tok-1","collecteur_id":"x","config":{
      "toner_interval_min":"30","compteur_interval_min":60,"printers":["198.18.0.5"],
      "printers_managed":true}})"}});
  ASSERT_TRUE(client_->Enroll().ok());
  auto received = server_.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].target, "/api/collecteur/enroll");
  EXPECT_EQ(received[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(received[0].header("Authorization"));
  EXPECT_EQ(received[0].body, R"({"code":"ABC-12","hostname":")" + hostname() +
                                  R"(","os":"windows/amd64","version":"0.2.0","ip_locale":")" +
                                  localIP() + R"("})");
  EXPECT_EQ(cfg_->Token, "tok-1");
  EXPECT_EQ(cfg_->EnrollCode, "");
  EXPECT_EQ(cfg_->TonerIntervalMin, 15);  // wrong type: left alone
  EXPECT_EQ(cfg_->CompteurIntervalMin, 60);
  EXPECT_EQ(*cfg_->Printers, std::vector<std::string>{"198.18.0.5"});
  // The token and the cleared code are saved to disk, not only held in memory.
  EXPECT_NE(savedConfig().find("\"token\": \"tok-1\",\n  \"enroll_code\": \"\""), std::string::npos);
}

TEST_F(ClientTest, EnrollFailuresLeaveTheConfigurationAlone) {
  struct Case {
    Answer answer;
    std::string error;
  };
  // Error answers report the status and the trimmed body; a 422 fails even though it carries a
  // token. A non-error status without a non-empty token is refused too, including a body that is
  // not JSON and status 399.
  const Case cases[] = {
      {{.status = 401, .body = " code refusé \n"}, "HTTP 401: code refusé"},
      {{.status = 400}, "HTTP 400: "},
      {{.status = 422, .body = R"({"token":"t","error":"x"})"}, R"(HTTP 422: {"token":"t","error":"x"})"},
      {{.body = "<html>ok</html>"}, "réponse d'enrôlement sans token"},
      {{.status = 399, .body = R"({"token":""})"}, "réponse d'enrôlement sans token"},
  };
  std::string before = savedConfig();
  for (const Case& c : cases) {
    server_.script({c.answer});
    EXPECT_EQ(client_->Enroll().message(), c.error);
    EXPECT_EQ(cfg_->Token, "");
    EXPECT_EQ(cfg_->EnrollCode, "  abc-12 ");
  }
  // Failed enrolments write nothing to the file.
  EXPECT_EQ(savedConfig(), before);
}

TEST_F(ClientTest, HeartbeatMergesOnlyAcceptedAnswers) {
  cfg_->Token = "tok";
  // A rejected heartbeat does not merge the config in its body.
  server_.script({{.status = 401, .body = R"({"config":{"toner_interval_min":5}})"}});
  EXPECT_EQ(client_->Heartbeat().message(), R"(HTTP 401: {"config":{"toner_interval_min":5}})");
  EXPECT_EQ(cfg_->TonerIntervalMin, 15);

  // A 200 with ok false is still accepted, and its config is merged and saved.
  server_.script({{.body = R"({"ok":false,"config":{"toner_interval_min":5}})"}});
  EXPECT_TRUE(client_->Heartbeat().ok());
  EXPECT_EQ(cfg_->TonerIntervalMin, 5);
  auto received = server_.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].target, "/api/collecteur/heartbeat");
  EXPECT_EQ(received[1].header("Authorization"), "Bearer tok");
  EXPECT_EQ(received[1].body, R"({"ip_locale":")" + localIP() + R"(","version":"0.2.0"})");
  EXPECT_NE(savedConfig().find("\"toner_interval_min\": 5"), std::string::npos);
}

TEST_F(ClientTest, NothingIsSentWithoutTokenOrUsableURL) {
  EXPECT_EQ(client_->Heartbeat().message(), "aucun token (agent non enrôlé)");
  // Status 0 means no request was made.
  Client::Answer answer = client_->Sync({"0000000000000000", {}});
  EXPECT_EQ(answer.status, 0);
  EXPECT_EQ(answer.error.message(), "aucun token (agent non enrôlé)");
  // With an empty server URL enrolment fails too; connectionCount 0 shows none of the three calls
  // reached the server.
  cfg_->ServerURL = "";
  EXPECT_FALSE(client_->Enroll().ok());
  EXPECT_EQ(server_.connectionCount(), 0);
}

// Spool files against the server's answers.
class FlushTest : public ClientTest {
 protected:
  // After the base fixture has written the config, gives the client a token and opens the spool in
  // the queue subdirectory.
  void SetUp() override {
    ClientTest::SetUp();
    cfg_->Token = "tok";
    queue_ = std::move(*NewQueue(dir_.file("queue")));
  }
  void putBatch(const std::string& name, const std::string& content) {
    ts::writeFile(dir_.file("queue/" + name), content);
  }
  std::vector<std::string> files() { return ts::listDir(dir_.file("queue")); }

  std::unique_ptr<Queue> queue_;
};

const char kBatchA[] = R"({"batch_id":"a","releves":[{"numero_serie":"A","type":"compteur"}]})";
const char kBatchB[] = R"({"batch_id":"b","releves":[{"numero_serie":"B","type":"compteur"}]})";

TEST_F(FlushTest, HonoursEachAnswer) {
  // An uppercase key, extra spaces and an unknown field still parse; the batch is sent re-encoded,
  // exactly as kBatchA.
  putBatch("1_a.json", R"({ "BATCH_ID" : "a", "releves" : [ {"Numero_Serie":"A","type":"compteur","extra":1} ] })");
  putBatch("2_b.json", kBatchB);
  // This file is not valid JSON.
  putBatch("3_c.json", "{");
  putBatch("4_d.json", R"({"batch_id":"d","releves":[]})");
  putBatch("5_e.json", R"({"batch_id":"e","releves":[]})");
  // Files go in name order. a gets 200 and counts as sent, b gets 422 and is dropped, and c is
  // removed without a request. d gets 500, which stops the flush and leaves d and e (remaining 2).
  server_.script({{.status = 200}, {.status = 422}, {.status = 500, .body = "panne\n"}});
  Queue::FlushResult result = queue_->Flush(client_.get());
  EXPECT_EQ(result.sent, 1);
  EXPECT_EQ(result.remaining, 2);
  EXPECT_EQ(result.error.message(), "HTTP 500: panne");
  EXPECT_EQ(files(), (std::vector<std::string>{"4_d.json", "5_e.json"}));
  auto received = server_.received();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].body, kBatchA);  // encoded again, not the file's bytes
  EXPECT_EQ(received[0].target, "/api/collecteur/sync");
  EXPECT_EQ(received[0].header("Authorization"), "Bearer tok");
}

TEST_F(FlushTest, AuthenticationRefusalStopsAndKeepsEverything) {
  putBatch("1_a.json", kBatchA);
  putBatch("2_b.json", kBatchB);
  // Both 401 and 403 stop at the first batch and keep every file; the message gains an auth prefix
  // with the status.
  for (int status : {401, 403}) {
    server_.script({{.status = status, .body = "non"}});
    Queue::FlushResult result = queue_->Flush(client_.get());
    EXPECT_EQ(result.sent, 0);
    EXPECT_EQ(result.remaining, 2);
    EXPECT_EQ(result.error.message(),
              "auth refusée (" + std::to_string(status) + ") : HTTP " + std::to_string(status) + ": non");
    EXPECT_EQ(files().size(), 2u);
  }
  // Without a token nothing is sent, so the received count stays at the two requests from the
  // loop.
  cfg_->Token.clear();
  Queue::FlushResult result = queue_->Flush(client_.get());
  EXPECT_EQ(result.error.message(), "aucun token (agent non enrôlé)");
  EXPECT_EQ(result.remaining, 2);
  EXPECT_EQ(server_.received().size(), 2u);
}

TEST_F(FlushTest, ConnectionLossKeepsTheBatch) {
  putBatch("1_a.json", kBatchA);
  // A reset connection gives an error without a status; the batch stays, and the next flush,
  // answered with 204, sends it.
  server_.script({{.hangup = Answer::Hangup::kReset}});
  Queue::FlushResult result = queue_->Flush(client_.get());
  EXPECT_EQ(result.sent, 0);
  EXPECT_EQ(result.remaining, 1);
  EXPECT_FALSE(result.error.ok());
  EXPECT_EQ(files(), std::vector<std::string>{"1_a.json"});
  server_.script({{.status = 204}});
  result = queue_->Flush(client_.get());
  EXPECT_EQ(result.sent, 1);
  EXPECT_TRUE(result.error.ok());
  EXPECT_TRUE(files().empty());
}

}  // namespace

// The built agent end to end, as a customer runs it: a simulated printer
// (snmpsim), the provider's server over HTTPS, and `once` or `run` in a console.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "peers/snmp_agents.h"
#include "support/https_server.h"
#include "support/process.h"
#include "sysinfo.h"

namespace ts = testing_support;

namespace {

std::string configFor(const ts::HttpsServer& server, int snmp_port, const std::string& token,
                      const std::string& code) {
  return R"({
  "server_url": ")" +
         server.url("/") + R"(",
  "token": ")" +
         token +
         R"(",
  "enroll_code": ")" +
         code + R"(",
  "printers": ["127.0.0.1"],
  "snmp": {"version": "2c", "community": "public", "port": )" +
         std::to_string(snmp_port) + R"(, "timeout_s": 2, "retries": 1}
})";
}

// The messages of the error stream, each checked to come twice: the console
// sink's "I: hh:mm:ss" line, then the standard logger's dated one.
std::vector<std::string> loggedTwice(const std::string& err) {
  // Each match is one console line followed by one dated line. match_continuous anchors every
  // search at the start of the remaining text, so any stray line stops the loop and shows up in
  // the final check.
  static const std::regex pair(
      R"(I: \d{2}:\d{2}:\d{2} ([^\n]*)\n\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ([^\n]*)\n)");
  std::vector<std::string> messages;
  std::string rest = err;
  std::smatch match;
  while (std::regex_search(rest, match, pair, std::regex_constants::match_continuous)) {
    EXPECT_EQ(match[1].str(), match[2].str());
    messages.push_back(match[1].str());
    rest = match.suffix();
  }
  // Leftover text means a line outside the paired form, or a pair out of order.
  EXPECT_EQ(rest, "") << "not in the two line forms";
  return messages;
}

// The batch id and the reading times, which nobody can know in advance.
std::string withoutMoments(const std::string& body) {
  // The batch id is 16 lowercase hex digits and the reading time has one-second resolution. Both
  // are replaced by fixed markers so whole bodies can be compared with kColourMfpBatch.
  static const std::regex id(R"("batch_id":"[0-9a-f]{16}")");
  static const std::regex moment(R"("releve_at":"\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}")");
  return std::regex_replace(std::regex_replace(body, id, R"("batch_id":"ID")"), moment,
                            R"("releve_at":"T")");
}

// What tests/peers/colour-mfp.snmprec gives: the four toner cartridges (not
// the drum nor the waste box) and the page counter.
const char kColourMfpBatch[] =
    R"({"batch_id":"ID","releves":[)"
    R"({"numero_serie":"CMFP5500-000123","type":"toner","couleur":"black","niveau":28,"capacite":100,"raw":{"desc":"TK-5240K","level":29,"max":100},"releve_at":"T"},)"
    R"({"numero_serie":"CMFP5500-000123","type":"toner","couleur":"cyan","niveau":56,"capacite":100,"raw":{"desc":"TK-5240C","level":57,"max":100},"releve_at":"T"},)"
    R"({"numero_serie":"CMFP5500-000123","type":"toner","couleur":"magenta","niveau":57,"capacite":100,"raw":{"desc":"TK-5240M","level":58,"max":100},"releve_at":"T"},)"
    R"({"numero_serie":"CMFP5500-000123","type":"toner","couleur":"yellow","niveau":0,"capacite":100,"raw":{"desc":"TK-5240Y","level":0,"max":100},"releve_at":"T"},)"
    R"({"numero_serie":"CMFP5500-000123","type":"compteur","compteur_total":123456,"releve_at":"T"}]})";

// Each test gets its own simulated printer, an HTTPS server trusted by the agent, and a temporary
// directory holding the config and the spool. Members are built in declaration order, so trust_
// can take server_ and config_ can take dir_.
class AgentEndToEnd : public ::testing::Test {
 protected:
  // Stops before the agent runs if the simulated device is not answering, so later SNMP failures
  // point at the agent.
  void SetUp() override { ASSERT_TRUE(printer_.ready()) << "snmpsimd did not answer"; }

  ts::RunResult once() {
    return ts::runAgent({"-config", config_, "once"}, {.limit = std::chrono::seconds(60)});
  }
  // The queue directory holds the batches that the server has not yet taken.
  std::vector<std::string> spool() const { return ts::listDir(dir_.file("queue")); }

  snmp_peers::SimulatedDevice printer_{"colour-mfp"};
  ts::HttpsServer server_;
  ts::TrustServer trust_{server_};
  ts::TempDir dir_;
  std::string config_ = dir_.file("config.json");
};

TEST_F(AgentEndToEnd, OnceEnrolsCollectsAndUploads) {
  // The code carries spaces and lowercase letters; the enrolment body below expects it trimmed and
  // uppercased to ABC-123.
  ts::writeFile(config_, configFor(server_, printer_.port(), "", "  abc-123 "));
  // The answers are used in order: enrolment, then sync. The pushed printer list is not applied
  // because printers_managed is absent, and compteur_interval_min 0 is not merged, so the saved
  // file keeps 1440.
  server_.script({{.body = R"({"token":"tok-e2e","collecteur_id":7,"entreprise_id":3,)"
                           R"("config":{"toner_interval_min":30,"compteur_interval_min":0,)"
                           R"("snmp_community":"","printers":["127.0.0.9"]}})"},
                  {.body = R"({"ok":true,"stored":5})"}});
  auto r = once();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "collecte unique terminée (0 lot(s) restant en file)\n");
  // Each message must appear in both log forms; four toner readings and one counter reading go up
  // as a single batch.
  EXPECT_EQ(loggedTwice(r.err), (std::vector<std::string>{"toner : 4 relevé(s) en file",
                                                          "compteur : 1 relevé(s) en file",
                                                          "remontée : 1 lot(s) envoyé(s)"}));

  auto received = server_.received();
  // Only enrolment and sync are sent: in once mode no heartbeat comes before the sync.
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].target, "/api/collecteur/enroll");
  // Enrolment carries no bearer header, since there is no token yet.
  EXPECT_EQ(received[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(received[0].body, R"({"code":"ABC-123","hostname":")" + hostname() +
                                  R"(","os":"windows/amd64","version":"0.2.0","ip_locale":")" +
                                  localIP() + R"("})");
  EXPECT_EQ(received[1].target, "/api/collecteur/sync");
  EXPECT_EQ(received[1].header("Authorization"), "Bearer tok-e2e");
  EXPECT_EQ(received[1].header("Content-Type"), "application/json");
  EXPECT_EQ(withoutMoments(received[1].body), kColourMfpBatch);

  // The token is kept, the code cleared, the pushed period merged; the
  // printer list is not the server's to change without printers_managed.
  EXPECT_EQ(ts::readFile(config_),
            "{\n"
            "  \"server_url\": \"" +
                server_.url("/") +
                "\",\n"
                "  \"token\": \"tok-e2e\",\n"
                "  \"enroll_code\": \"\",\n"
                "  \"printers\": [\n"
                "    \"127.0.0.1\"\n"
                "  ],\n"
                "  \"snmp\": {\n"
                "    \"version\": \"2c\",\n"
                "    \"community\": \"public\",\n"
                "    \"port\": " +
                std::to_string(printer_.port()) +
                ",\n"
                "    \"timeout_s\": 2,\n"
                "    \"retries\": 1\n"
                "  },\n"
                "  \"toner_interval_min\": 30,\n"
                "  \"compteur_interval_min\": 1440\n"
                "}");
  // The accepted batch has been removed from the spool.
  EXPECT_TRUE(spool().empty());
}

TEST_F(AgentEndToEnd, OnceKeepsTheBatchWhenTheServerFails) {
  ts::writeFile(config_, configFor(server_, printer_.port(), "tok-e2e", ""));
  // This single scripted answer is a 500 with a padded body; the logged error shows the body
  // trimmed.
  server_.script({{.status = 500, .body = "  panne du serveur \n"}});
  auto r = once();
  // A failed upload does not fail the run: the exit code is still 0 and the batch stays queued.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "collecte unique terminée (1 lot(s) restant en file)\n");
  EXPECT_EQ(loggedTwice(r.err), (std::vector<std::string>{
                                    "toner : 4 relevé(s) en file", "compteur : 1 relevé(s) en file",
                                    "remontée : HTTP 500: panne du serveur (1 en attente)"}));
  ASSERT_EQ(spool().size(), 1u);
  // What stays in the spool is what the server was sent.
  auto received = server_.received();
  ASSERT_EQ(received.size(), 1u);
  // The spooled file holds exactly the body that was sent.
  EXPECT_EQ(ts::readFile(dir_.file("queue/" + spool()[0])), received[0].body);
  EXPECT_EQ(withoutMoments(received[0].body), kColourMfpBatch);
}

TEST_F(AgentEndToEnd, OnceWithARefusedCodeCollectsNothing) {
  ts::writeFile(config_, configFor(server_, printer_.port(), "", "ABC-123"));
  std::string before = ts::readFile(config_);
  server_.script({{.status = 403, .body = R"({"error":"code inconnu"})"}});
  auto r = once();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // The whole error stream must be one dated line, with no console-form line before it.
  static const std::regex fatal(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ([^\n]*)\n)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(r.err, match, fatal)) << r.err;
  EXPECT_EQ(match[1].str(), R"(enrôlement : HTTP 403: {"error":"code inconnu"})");
  // Only the enrolment was sent: nothing was uploaded or spooled, and the config file is unchanged
  // byte for byte, so the code is still there.
  EXPECT_EQ(server_.received().size(), 1u);
  EXPECT_TRUE(spool().empty());
  EXPECT_EQ(ts::readFile(config_), before);
}

TEST_F(AgentEndToEnd, RunInAConsoleCyclesUntilCtrlC) {
  ts::writeFile(config_, configFor(server_, printer_.port(), "tok-e2e", ""));
  server_.script({{.body = R"({"ok":true})"}});
  ts::Child agent({ts::agentPath(), "-config", config_, "run"}, {}, dir_.file("err"));
  const std::string sent = "remontée : 1 lot(s) envoyé(s)";
  ASSERT_TRUE(ts::waitUntil(
      [&] {
        std::string err = ts::readFile(dir_.file("err"));
        // find differs from rfind only once the message occurs at least twice, which means both
        // line forms have been written.
        return err.find(sent) != err.rfind(sent);  // both lines are out
      },
      std::chrono::seconds(30)))
      << ts::readFile(dir_.file("err"));
  // SIGINT is the signal a console sends on Ctrl+C; the agent must exit with 0.
  EXPECT_EQ(agent.stop(SIGINT), 0);

  // After the stop, the stream ends with the shutdown message, also in both forms.
  EXPECT_EQ(loggedTwice(ts::readFile(dir_.file("err"))),
            (std::vector<std::string>{"toner : 4 relevé(s) en file",
                                      "compteur : 1 relevé(s) en file", sent, "arrêt du service"}));
  auto received = server_.received();
  ASSERT_EQ(received.size(), 2u);
  // In run mode a heartbeat comes before the sync, unlike in once mode.
  EXPECT_EQ(received[0].target, "/api/collecteur/heartbeat");
  EXPECT_EQ(received[0].body, R"({"ip_locale":")" + localIP() + R"(","version":"0.2.0"})");
  EXPECT_EQ(received[1].target, "/api/collecteur/sync");
  EXPECT_EQ(withoutMoments(received[1].body), kColourMfpBatch);
  EXPECT_TRUE(spool().empty());
}

TEST_F(AgentEndToEnd, CtrlCCutsTheEnrolmentPauseShortAndEndsSilently) {
  ts::writeFile(config_, configFor(server_, printer_.port(), "", "ABC-123"));
  // A 503 fails the enrolment; in run mode the agent logs the failure and pauses instead of
  // exiting.
  server_.script({{.status = 503, .body = "maintenance"}});
  ts::Child agent({ts::agentPath(), "-config", config_, "run"}, {}, dir_.file("err"));
  ASSERT_TRUE(ts::waitUntil([&] {
    std::string err = ts::readFile(dir_.file("err"));
    // Two newlines mean the failure message is out in both forms, so the agent is in its pause.
    return std::count(err.begin(), err.end(), '\n') == 2;
  })) << ts::readFile(dir_.file("err"));
  // Well within the 60 s pause: the loop must not wait for its end.
  EXPECT_EQ(agent.stop(SIGINT, std::chrono::seconds(5)), 0);
  EXPECT_EQ(loggedTwice(ts::readFile(dir_.file("err"))),
            std::vector<std::string>{
                "enrôlement échoué (HTTP 503: maintenance) — nouvelle tentative dans 60 s"});
  // Enrolment was not tried again before the stop.
  EXPECT_EQ(server_.received().size(), 1u);
  EXPECT_TRUE(spool().empty());
}

}  // namespace

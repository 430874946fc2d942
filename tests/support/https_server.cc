/*
 * Runs a Python HTTPS peer as a child process and talks to it only through files in a private
 * temporary directory: certificates made with openssl, a script.json of answers that script()
 * replaces whole, a ready file holding the port, and requests.log, whose JSON lines received() and
 * connectionCount() parse. Binary data crosses these files as lowercase hex, written by toHex and
 * read back by fromHex. The constructor must make the certificates and the first script before it
 * starts the child, and then waits for the port. ScopedEnv and TrustServer set environment
 * variables for a scope and put back the old values on destruction.
 */
#include "support/https_server.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace testing_support {
namespace {

// Each byte becomes two lowercase digits, high half first: byte 0x4A gives "4a", so the result is
// exactly twice the input's length.
std::string toHex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// Reads the lowercase digits that toHex writes, two per byte: "4a" gives 4*16 + 10 = 74. A
// trailing odd digit is dropped, because the loop needs both halves of a pair.
std::string fromHex(std::string_view hex) {
  auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1]));
  }
  return bytes;
}

// Also drops a trailing carriage return, which getline leaves on each line of a head whose lines
// end in CRLF.
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Compares header names without regard to ASCII case; lengths are checked first, so std::equal
// never reads past the end of b.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

ReceivedRequest parseRequest(const nlohmann::json& record) {
  ReceivedRequest request;
  request.listener = record.at("listener").get<std::string>();
  request.head = fromHex(record.at("head_hex").get<std::string>());
  request.body = fromHex(record.at("body_hex").get<std::string>());
  std::istringstream lines(request.head);
  std::string line;
  std::getline(lines, line);
  std::istringstream request_line(line);
  request_line >> request.method >> request.target;
  while (std::getline(lines, line)) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    request.headers.emplace_back(line.substr(0, colon),
                                 std::string(trimBlanks(std::string_view(line).substr(colon + 1))));
  }
  return request;
}

// argv needs at least two words, since both go into the error message. Each command gets 30
// seconds, and any nonzero exit code throws with the command's stderr, including the -1 that a
// kill at the limit gives.
void checkedRun(const std::vector<std::string>& argv, const std::string& cwd) {
  RunResult result = run(argv, {.cwd = cwd, .limit = std::chrono::seconds(30)});
  if (result.exit_code != 0) {
    throw std::runtime_error("HttpsServer: " + argv[0] + " " + argv[1] + " failed: " + result.err);
  }
}

// A throwaway authority and a server certificate for every name the fixture serves.
void makeCertificates(const std::string& dir) {
  // Key options shared by both certificates: a new P-256 EC key, unencrypted (-nodes), valid for
  // two days.
  const std::vector<std::string> ec_key = {
      "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2"};
  // The authority is self-signed and may only sign certificates. It must exist before the server
  // certificate below, which openssl signs with ca.pem and ca.key.
  std::vector<std::string> ca = {"openssl", "req",
                                 "-x509",   "-new",
                                 "-keyout", "ca.key",
                                 "-out",    "ca.pem",
                                 "-subj",   "/CN=Orvane test CA",
                                 "-addext", "basicConstraints=critical,CA:TRUE",
                                 "-addext", "keyUsage=critical,keyCertSign,cRLSign"};
  ca.insert(ca.end(), ec_key.begin(), ec_key.end());
  checkedRun(ca, dir);
  // The subject names cover both listener addresses and localhost, so a client that checks the
  // host name accepts url() and otherHostUrl() alike.
  std::vector<std::string> server = {
      "openssl", "req",
      "-x509",   "-new",
      "-keyout", "server.key",
      "-out",    "server.pem",
      "-subj",   "/CN=127.0.0.1",
      "-CA",     "ca.pem",
      "-CAkey",  "ca.key",
      "-addext", "subjectAltName=IP:127.0.0.1,IP:127.0.0.2,DNS:localhost",
      "-addext", "basicConstraints=critical,CA:FALSE",
      "-addext", "extendedKeyUsage=serverAuth"};
  server.insert(server.end(), ec_key.begin(), ec_key.end());
  checkedRun(server, dir);
  // openssl rehash adds hash-named links to ca.pem, the layout that OpenSSL looks up in an
  // SSL_CERT_DIR directory.
  checkedRun({"mkdir", "ca-dir"}, dir);
  checkedRun({"cp", "ca.pem", "ca-dir/"}, dir);
  checkedRun({"openssl", "rehash", "ca-dir"}, dir);
}

std::vector<nlohmann::json> logRecords(const std::string& path) {
  std::vector<nlohmann::json> records;
  // Each complete line is one JSON record. When the file has no newline yet, rfind returns npos
  // and npos + 1 wraps to 0, so everything is dropped. A complete line that is not JSON makes
  // parse throw.
  std::string content = readFile(path);
  // A line still being written is left for the next reading.
  content.erase(content.rfind('\n') + 1);
  std::istringstream lines(content);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty()) records.push_back(nlohmann::json::parse(line));
  }
  return records;
}

}  // namespace

// Returns the first match in arrival order, so a repeated header yields its first value.
std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (sameName(key, name)) return value;
  }
  return std::nullopt;
}

// The order matters here. The child reads server.pem, server.key and script.json when it starts,
// so these are written first; script({}) leaves generation 1 with no answers.
HttpsServer::HttpsServer() {
  makeCertificates(dir_.path());
  script({});
  std::string ready = dir_.file("ready");
  child_ = std::make_unique<Child>(
      std::vector<std::string>{"/usr/bin/python3", sourceDir() + "/tests/peers/https_server.py",
                               dir_.file("server.pem"), dir_.file("server.key"),
                               dir_.file("script.json"), dir_.file("requests.log"), ready},
      RunOptions{}, dir_.file("server.err"));
  // The server writes its port to the ready file. The wait also ends early if the child exits, and
  // the still-empty file then turns that into a throw carrying the child's stderr log; a missing
  // file reads as empty.
  bool started = waitUntil([&] { return !readFile(ready).empty() || !child_->running(); },
                           std::chrono::seconds(15));
  std::string port = readFile(ready);
  if (!started || port.empty()) {
    throw std::runtime_error("HttpsServer did not start: " + readFile(dir_.file("server.err")));
  }
  port_ = std::stoi(port);
}

// Members are destroyed in reverse order. child_, declared last, is stopped first (Child's
// destructor sends SIGTERM), before dir_ removes the files the server uses.
HttpsServer::~HttpsServer() = default;

std::string HttpsServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Same port on the second loopback address, so the client sees another host while the certificate
// still matches.
std::string HttpsServer::otherHostUrl(std::string_view path) const {
  return "https://127.0.0.2:" + std::to_string(port_) + std::string(path);
}

// Each answer becomes a JSON object whose body is hex, so any bytes survive. Headers go in as an
// array of [name, value] pairs, which keeps their order and duplicates, and hangup is written only
// when it is not kNone.
void HttpsServer::script(const std::vector<HttpsAnswer>& answers) {
  nlohmann::json list = nlohmann::json::array();
  for (const HttpsAnswer& answer : answers) {
    nlohmann::json headers = nlohmann::json::array();
    for (const auto& [name, value] : answer.headers) headers.push_back({name, value});
    nlohmann::json entry = {{"status", answer.status},
                            {"headers", headers},
                            {"body_hex", toHex(answer.body)},
                            {"repeat", answer.repeat},
                            {"interim", answer.interim},
                            {"delay_ms", answer.delay.count()},
                            {"drip_ms", answer.drip_interval.count()},
                            {"drip_bytes", answer.drip_bytes}};
    if (answer.hangup != HttpsAnswer::Hangup::kNone) {
      entry["hangup"] = answer.hangup == HttpsAnswer::Hangup::kReset ? "reset" : "close";
    }
    list.push_back(entry);
  }
  // generation rises by one on each call, so each document differs from the one it replaces, even
  // when the answers are equal.
  nlohmann::json document = {{"generation", ++generation_}, {"answers", list}};
  // Replaced in one step: the server reads the file at any moment.
  std::string path = dir_.file("script.json");
  writeFile(path + ".tmp", document.dump());
  // rename() over an existing file swaps it in one step, so a reader sees either the old document
  // or the new one, never a partial one.
  if (std::rename((path + ".tmp").c_str(), path.c_str()) != 0) {
    throw std::runtime_error("HttpsServer: cannot replace " + path);
  }
}

// Records without head_hex, such as connection records, are skipped.
std::vector<ReceivedRequest> HttpsServer::received() const {
  std::vector<ReceivedRequest> requests;
  for (const nlohmann::json& record : logRecords(dir_.file("requests.log"))) {
    if (record.contains("head_hex")) requests.push_back(parseRequest(record));
  }
  return requests;
}

int HttpsServer::connectionCount() const {
  auto records = logRecords(dir_.file("requests.log"));
  return static_cast<int>(std::count_if(records.begin(), records.end(),
                                        [](const auto& r) { return r.contains("connection"); }));
}

// Saves the current value before changing it, so the destructor can tell a variable that was
// absent (saved_ empty) from one that was set, even to an empty string.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

// Puts back the saved value, or removes the variable if it was absent before construction.
ScopedEnv::~ScopedEnv() {
  if (saved_) {
    setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

}  // namespace testing_support

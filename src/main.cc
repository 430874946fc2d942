/*
 * Parses the flags, loads the configuration and opens a queue directory beside the config file. It
 * then wires an HTTP client, a Client and the service program into a platform service host. The
 * action word chooses a single path: run the service, one once pass, a service control command, a
 * network scan, or a refusal. Setup failures go through fatal, so the process exits with status 1
 * before any action runs; unknown actions and flag errors exit with 2.
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "client.h"
#include "config.h"
#include "flags.h"
#include "logger.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/service_host.h"
#include "program.h"
#include "queue.h"
#include "scan.h"

namespace {

const char kServiceName[] = "OrvaneCollecteur";
const char kDisplayName[] = "Orvane Pro — Collecteur SNMP";
const char kDescription[] =
    "Relève les copieurs en SNMP et remonte la télémétrie (toner, compteurs) au serveur Orvane "
    "Pro.";
constexpr std::chrono::seconds kRequestLimit{30};
// Answer bodies are cut at 1 << 20 = 1048576 bytes.
constexpr std::size_t kAnswerBodyCap = 1 << 20;
// How long the end of a run waits for the service loop's step under way: one
// request's time limit.
constexpr std::chrono::seconds kLoopEndLimit{30};

// Logs with a timestamp, then exits with status 1; std::exit does not run the destructors of
// main's locals.
[[noreturn]] void fatal(const std::string& message) {
  logLine(message);
  std::exit(1);
}

void printTo(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

struct Options {
  std::string config_path = defaultConfigPath();
  std::string action;
  std::string subnet;
  bool save = false;
};

// Parses the command line; ends the process on a help request or an error.
Options parseCommandLine(int argc, char** argv) {
  Options options;
  FlagSet flags(argv[0]);
  flags.textFlag("config", &options.config_path, "chemin du fichier de configuration");
  flags.textFlag("action", &options.action,
                 "setup | install | uninstall | start | stop | run | once | scan");
  flags.textFlag("subnet", &options.subnet,
                 "scan : CIDR à balayer (ex. 192.168.1.0/24) ; défaut = interfaces locales");
  flags.boolFlag("save", &options.save, "scan : ajoute les copieurs trouvés à config.printers");
  FlagSet::Parsed parsed = flags.parse(std::vector<std::string>(argv + 1, argv + argc));
  switch (parsed.outcome) {
    case FlagSet::Outcome::kHelp:
      printTo(stderr, flags.usage());
      std::exit(0);
    case FlagSet::Outcome::kError:
      printTo(stderr, parsed.error + "\n" + flags.usage());
      std::exit(2);
    case FlagSet::Outcome::kParsed:
      break;
  }
  // A positional word acts as the action only when -action was not given; any further positional
  // words are ignored.
  if (options.action.empty() && !parsed.rest.empty()) options.action = parsed.rest[0];
  return options;
}

bool isControlWord(const std::string& word) {
  return word == "install" || word == "uninstall" || word == "start" || word == "stop" ||
         word == "restart";
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parseCommandLine(argc, argv);

  Result<std::unique_ptr<Config>> config = LoadConfig(options.config_path);
  if (!config) fatal("config : " + config.error().message());

  Result<std::unique_ptr<Queue>> queue =
      NewQueue(platform::joinPath(platform::dirName(options.config_path), "queue"));
  if (!queue) fatal("file d'attente : " + queue.error().message());

  std::unique_ptr<platform::HttpClient> http =
      platform::HttpClient::Create(kRequestLimit, kAnswerBodyCap);
  Client client(config->get(), http.get());
  program service_program(config->get(), &client, queue->get());

  platform::ServiceDefinition definition{
      kServiceName, kDisplayName, kDescription, {"-config", options.config_path, "-action", "run"}};
  Result<std::unique_ptr<platform::ServiceHost>> host =
      platform::ServiceHost::Define(std::move(definition), &service_program);
  if (!host) fatal("service : " + host.error().message());
  // If messageSink fails, the error is ignored and setServiceLogger is not called.
  if (Result<platform::MessageSink*> sink = (*host)->messageSink()) {
    service_program.setServiceLogger(*sink);
  }

  const std::string& word = options.action;
  // With no action, a non-interactive start, such as one by the service manager, runs the service.
  if (word == "run" || (word.empty() && !platform::isInteractive())) {
    if (Status ran = (*host)->run(); !ran.ok()) fatal("run : " + ran.message());
    // A false result means the step under way did not finish within kLoopEndLimit after the host's
    // run returned.
    if (!service_program.waitEnded(kLoopEndLimit)) {
      // The step goes on using the shared objects: end without tearing them down.
      std::fflush(nullptr);
      // _Exit skips destructors and atexit handlers, so every open stream is flushed by hand just
      // before it.
      std::_Exit(0);
    }
    return 0;
  }
  if (word == "once") {
    if (Status done = service_program.once(); !done.ok()) fatal("enrôlement : " + done.message());
    return 0;
  }
  if (isControlWord(word)) {
    if (Status done = (*host)->control(word); !done.ok()) fatal(word + " : " + done.message());
    printTo(stdout, word + " : OK\n");
    return 0;
  }
  if (word == "scan") {
    ScanOutcome scanned = runScan(**config, options.subnet, options.save);
    printTo(stdout, scanned.out);
    if (!scanned.fatal.empty()) fatal(scanned.fatal);
    return 0;
  }
  // With no action on an interactive start, setup is assumed and reported as unavailable, with
  // exit status 1.
  if (word.empty() || word == "setup") {
    fatal((word.empty() ? "setup" : word) + " : action non disponible dans cette version");
  }
  printTo(stderr, "action inconnue : " + word + "\n");
  printTo(stderr, "actions : setup | install | uninstall | start | stop | run | once | scan\n");
  // Unknown actions exit with 2, like command-line errors.
  return 2;
}

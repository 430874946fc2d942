#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config.h"
#include "flags.h"
#include "logger.h"
#include "platform/fs.h"
#include "platform/service_host.h"

namespace {

const char kServiceName[] = "OrvaneCollecteur";
const char kDisplayName[] = "Orvane Pro — Collecteur SNMP";
const char kDescription[] =
    "Relève les copieurs en SNMP et remonte la télémétrie (toner, compteurs) au serveur Orvane "
    "Pro.";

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
  if (options.action.empty() && !parsed.rest.empty()) options.action = parsed.rest[0];
  return options;
}

bool isActionWord(const std::string& word) {
  static const char* const kWords[] = {"",     "run",       "once",  "scan", "setup",  "install",
                                       "uninstall", "start", "stop", "restart"};
  for (const char* known : kWords) {
    if (word == known) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parseCommandLine(argc, argv);

  Result<std::unique_ptr<Config>> config = LoadConfig(options.config_path);
  if (!config) fatal("config : " + config.error().message());

  platform::FileSystem* fs = platform::FileSystem::Default();
  Status spool = fs->createDirs(platform::joinPath(platform::dirName(options.config_path), "queue"),
                                0700);
  if (!spool.ok()) fatal("file d'attente : " + spool.message());

  platform::ServiceDefinition definition{
      kServiceName, kDisplayName, kDescription,
      {"-config", options.config_path, "-action", "run"}};
  Result<std::unique_ptr<platform::ServiceHost>> host =
      platform::ServiceHost::Define(std::move(definition), nullptr);
  if (!host) fatal("service : " + host.error().message());

  if (!isActionWord(options.action)) {
    printTo(stderr, "action inconnue : " + options.action + "\n");
    printTo(stderr, "actions : setup | install | uninstall | start | stop | run | once | scan\n");
    return 2;
  }
  std::string word = options.action.empty() ? "setup" : options.action;
  fatal(word + " : action non disponible dans cette version");
}

/*
 * Finds SNMP devices on IPv4 ranges. Range texts are checked by parseCIDR, with parseIPv4 and
 * isIPv6, and expanded by hostsFromCIDR; when no range is given, candidateCIDRs derives them from
 * the interfaces' addresses and masks. ScanSubnet merges the hosts of all ranges, has worker
 * threads take them by index from a shared atomic counter and probe each, then sorts the answers.
 * runScan prints them with scanTable and may add the copiers to the configuration.
 */
#include "scan.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "base/text.h"
#include "config.h"
#include "snmp/access.h"
#include "sysinfo.h"

namespace {

// The most probing threads started; fewer run when thread creation fails.
constexpr int kWorkers = 64;
// Interfaces whose prefix is shorter than /22, over 1,024 addresses, are left out of the automatic
// ranges.
constexpr int kSmallestLocalPrefix = 22;
// 65,534 silent hosts already cost 1,024 waves of the timeout, over an hour
// at the default; a wider range is a typing slip, not an office network.
constexpr int kWidestRangePrefix = 16;
constexpr const char* kSysDescr = "1.3.6.1.2.1.1.1.0";
constexpr const char* kSerialColumn = "1.3.6.1.2.1.43.5.1.1.17";

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Dotted decimal, four parts of 0 to 255 without leading zeros.
std::optional<IPv4> parseIPv4(std::string_view s) {
  IPv4 ip{};
  for (std::size_t part = 0; part < 4; ++part) {
    if (part > 0) {
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    // Counting stops at four digits, which is enough to reject a part of more than three.
    std::size_t digits = 0;
    while (digits < s.size() && digits < 4 && isDigit(s[digits])) ++digits;
    // A leading zero is refused unless it is the only digit: "0" passes, "01" does not.
    if (digits == 0 || digits > 3 || (digits > 1 && s.front() == '0')) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < digits; ++i) value = value * 10 + (s[i] - '0');
    if (value > 255) return std::nullopt;
    ip[part] = static_cast<uint8_t>(value);
    s.remove_prefix(digits);
  }
  // Anything after the fourth part, including a trailing space, makes the text invalid.
  if (!s.empty()) return std::nullopt;
  return ip;
}

// Colon-separated groups of one to four hex digits, at most one "::", an
// optional dotted IPv4 tail counting as two groups. Only recognised, so that
// an IPv6 range gets its own refusal rather than a "malformed" one.
bool isIPv6(std::string_view s) {
  // A second "::" anywhere, including the overlapping ":::", is refused.
  const std::size_t gap = s.find("::");
  if (gap != std::string_view::npos && s.find("::", gap + 1) != std::string_view::npos) {
    return false;
  }
  int groups = 0;
  // Validates one side of the "::" and adds its groups to the count; an empty side, as in "::1",
  // is valid with no groups.
  auto countGroups = [&groups](std::string_view part, bool last) {
    if (part.empty()) return true;
    std::size_t start = 0;
    for (;;) {
      const std::size_t colon = part.find(':', start);
      const std::string_view group = part.substr(start, colon - start);
      // Only the last group of the last side may be a dotted IPv4 tail, which counts as two
      // groups.
      if (colon == std::string_view::npos && last && group.find('.') != std::string_view::npos) {
        groups += 2;
        return parseIPv4(group).has_value();
      }
      if (group.empty() || group.size() > 4 ||
          !std::all_of(group.begin(), group.end(), isHexDigit)) {
        return false;
      }
      ++groups;
      if (colon == std::string_view::npos) return true;
      start = colon + 1;
    }
  };
  if (gap == std::string_view::npos) return countGroups(s, true) && groups == 8;
  // With a gap, the explicit groups must number fewer than eight, e.g. "fe80::1" gives two.
  return countGroups(s.substr(0, gap), false) && countGroups(s.substr(gap + 2), true) && groups < 8;
}

struct ParsedCIDR {
  std::optional<IPv4> ipv4;  // nullopt: an IPv6 range
  int prefix = 0;
};

Result<ParsedCIDR> parseCIDR(std::string_view s) {
  const std::size_t slash = s.find('/');
  if (slash == std::string_view::npos) {
    return Status::Error("longueur de préfixe manquante (forme attendue : a.b.c.d/n)");
  }
  const std::string_view address = s.substr(0, slash);
  const std::string_view length = s.substr(slash + 1);
  ParsedCIDR parsed;
  // Largest accepted prefix: 32 for IPv4, 128 for IPv6. The address is checked first, so a
  // malformed address is reported before a bad length.
  int widest = 32;
  if (std::optional<IPv4> ip = parseIPv4(address)) {
    parsed.ipv4 = ip;
  } else if (isIPv6(address)) {
    widest = 128;
  } else {
    return Status::Error("adresse mal formée (a.b.c.d attendue)");
  }
  const std::string bad_length =
      "longueur de préfixe invalide (de 0 à " + std::to_string(widest) + " attendue)";
  // Only one to three plain digits pass: "+8" and "0024" are refused before any number is built.
  if (length.empty() || length.size() > 3 || !std::all_of(length.begin(), length.end(), isDigit)) {
    return Status::Error(bad_length);
  }
  for (char digit : length) parsed.prefix = parsed.prefix * 10 + (digit - '0');
  if (parsed.prefix > widest) return Status::Error(bad_length);
  return parsed;
}

uint32_t toNumber(const IPv4& ip) {
  return (uint32_t{ip[0]} << 24) | (uint32_t{ip[1]} << 16) | (uint32_t{ip[2]} << 8) | ip[3];
}

// The prefix length of a contiguous 4-byte mask, or nullopt.
std::optional<int> prefixOfMask(const std::vector<uint8_t>& mask) {
  if (mask.size() != 4) return std::nullopt;
  const uint32_t bits = toNumber({mask[0], mask[1], mask[2], mask[3]});
  const int ones = std::countl_one(bits);
  if (std::countr_zero(bits) + ones != 32) return std::nullopt;
  return ones;
}

}  // namespace

std::vector<uint8_t> cloneIP(std::span<const uint8_t> ip) { return {ip.begin(), ip.end()}; }

void incIP(std::vector<uint8_t>& ip) {
  for (auto byte = ip.rbegin(); byte != ip.rend(); ++byte) {
    if (++*byte != 0) return;
  }
}

Result<std::vector<std::string>> hostsFromCIDR(const std::string& cidr) {
  Result<ParsedCIDR> parsed = parseCIDR(cidr);
  if (!parsed) return Status::Wrap("CIDR invalide " + text::quote(cidr) + " : ", parsed.error());
  if (!parsed->ipv4) {
    return Status::Error("plage IPv6 " + text::quote(cidr) +
                         " refusée : le balayage ne couvre que l'IPv4");
  }
  if (parsed->prefix < kWidestRangePrefix) {
    return Status::Error("plage " + text::quote(cidr) +
                         " trop grande : au plus /16 (65 536 adresses)");
  }
  // With the prefix at least 16, the shift stays below 32; /24 gives 0xFFFFFF00.
  const uint32_t mask = ~uint32_t{0} << (32 - parsed->prefix);
  const uint32_t network = toNumber(*parsed->ipv4) & mask;
  const IPv4 network_bytes{static_cast<uint8_t>(network >> 24), static_cast<uint8_t>(network >> 16),
                           static_cast<uint8_t>(network >> 8), static_cast<uint8_t>(network)};
  // Counted rather than tested against the range, so the top of the address
  // space, where the next address wraps to 0.0.0.0, ends the walk as well.
  const uint64_t size = uint64_t{1} << (32 - parsed->prefix);
  std::vector<std::string> hosts;
  hosts.reserve(size);
  std::vector<uint8_t> current = cloneIP(network_bytes);
  for (uint64_t i = 0; i < size; ++i) {
    hosts.push_back(formatIPv4(*toIPv4(current)));
    incIP(current);
  }
  // A /24 yields 254 hosts; a /31 keeps both its addresses and a /32 its only one.
  if (hosts.size() > 2) {
    hosts.pop_back();
    hosts.erase(hosts.begin());
  }
  return hosts;
}

std::vector<std::string> candidateCIDRs(const std::vector<platform::InterfaceAddress>& addresses) {
  std::vector<std::string> cidrs;
  for (const platform::InterfaceAddress& address : addresses) {
    if (address.mask.empty() || isLoopback(address.ip)) continue;
    const std::optional<IPv4> ip = toIPv4(address.ip);
    const std::optional<int> prefix = prefixOfMask(address.mask);
    // Also skipped: non-IPv4 addresses, masks that are not contiguous, and prefixes wider than
    // /22.
    if (!ip || !prefix || *prefix < kSmallestLocalPrefix) continue;
    std::string cidr = formatIPv4(*ip) + "/" + std::to_string(*prefix);
    if (std::find(cidrs.begin(), cidrs.end(), cidr) == cidrs.end())
      cidrs.push_back(std::move(cidr));
  }
  return cidrs;
}

std::vector<std::string> candidateCIDRs() {
  Result<std::vector<platform::InterfaceAddress>> addresses = platform::interfaceAddresses();
  return addresses ? candidateCIDRs(*addresses) : std::vector<std::string>{};
}

bool ipLess(const std::string& a, const std::string& b) {
  const std::optional<IPv4> left = parseIPv4(a);
  const std::optional<IPv4> right = parseIPv4(b);
  // When either text is not dotted IPv4, falls back to plain string order.
  if (!left || !right) return a < b;
  return *left < *right;
}

std::optional<Discovered> probe(const Config& config, const std::string& ip) {
  Result<snmp::Session> session = snmp::openConnection(config, ip, 0);
  if (!session) return std::nullopt;
  Result<snmp::Message> answer = session->get(kSysDescr);
  // No session, no answer, or an answer without varbinds leaves the address out of the results.
  if (!answer || answer->varbinds.empty()) return std::nullopt;
  Discovered found;
  found.IP = ip;
  found.Descr = snmp::asString(answer->varbinds.front().value);
  found.Serial = snmp::firstString(snmp::walkMap(*session, kSerialColumn));
  found.IsPrinter = !found.Serial.empty();
  return found;
}

Result<std::vector<Discovered>> ScanSubnet(const Config& config, const std::string& subnet) {
  const std::vector<std::string> ranges =
      subnet.empty() ? candidateCIDRs() : std::vector<std::string>{subnet};
  if (ranges.empty()) {
    return Status::Error("aucun sous-réseau IPv4 local détecté (préciser -subnet a.b.c.0/24)");
  }
  std::unordered_set<std::string> host_set;
  for (const std::string& range : ranges) {
    Result<std::vector<std::string>> hosts = hostsFromCIDR(range);
    // One refused range ends the whole scan before any host is probed.
    if (!hosts) return hosts.error();
    // The set drops addresses shared by overlapping ranges; its order is arbitrary, and only the
    // final sort restores address order.
    host_set.insert(hosts->begin(), hosts->end());
  }
  // Filled before any worker starts: workers only take from it.
  const std::vector<std::string> queue(host_set.begin(), host_set.end());
  std::atomic<std::size_t> next{0};
  std::mutex results_mu;
  std::vector<Discovered> results;
  auto work = [&] {
    // Each increment hands out a distinct index, so every host is probed by exactly one worker,
    // and a worker stops at its first index past the end.
    for (std::size_t i = next++; i < queue.size(); i = next++) {
      std::optional<Discovered> found = probe(config, queue[i]);
      if (!found) continue;
      // The lock covers only the append, so probes run concurrently.
      std::lock_guard lock(results_mu);
      results.push_back(std::move(*found));
    }
  };
  std::vector<std::thread> workers;
  workers.reserve(kWorkers);
  try {
    for (int i = 0; i < kWorkers; ++i) workers.emplace_back(work);
  } catch (const std::system_error&) {
    // Out of threads: those already started drain the queue; with none, this one does.
    if (workers.empty()) work();
  }
  // All workers are joined before sorting, since they append to results and capture locals by
  // reference.
  for (std::thread& worker : workers) worker.join();
  std::sort(results.begin(), results.end(),
            [](const Discovered& a, const Discovered& b) { return ipLess(a.IP, b.IP); });
  return results;
}

std::string dash(std::string_view s) { return s.empty() ? "—" : std::string(s); }

std::string scanTable(const std::vector<Discovered>& results) {
  // Columns are padded to 16 and 22 characters, and descriptions are cut to 50.
  std::string out =
      text::padRight("IP", 16) + " " + text::padRight("N° SÉRIE", 22) + " DESCRIPTION\n";
  std::size_t copiers = 0;
  for (const Discovered& found : results) {
    out += text::padRight(found.IP, 16) + " " + text::padRight(dash(found.Serial), 22) + " ";
    out += text::truncateChars(found.Descr, 50);
    out += found.IsPrinter ? "  [copieur]\n" : "\n";
    if (found.IsPrinter) ++copiers;
  }
  out += "\n" + std::to_string(results.size()) + " équipement(s) SNMP, dont " +
         std::to_string(copiers) + " copieur(s).\n";
  return out;
}

ScanOutcome runScan(Config& config, const std::string& subnet, bool save) {
  Result<std::vector<Discovered>> results = ScanSubnet(config, subnet);
  // A failed scan gives only the fatal message, with no table.
  if (!results) return {.fatal = "scan : " + results.error().message()};
  ScanOutcome outcome{.out = scanTable(*results)};
  const bool any_copier = std::any_of(results->begin(), results->end(),
                                      [](const Discovered& found) { return found.IsPrinter; });
  // Without save, the configuration is left untouched.
  if (!save) {
    if (any_copier) {
      outcome.out +=
          "Relancez avec -save pour ajouter les copieurs à config.printers, ou éditez le fichier à "
          "la main.\n";
    }
    return outcome;
  }
  std::unordered_set<std::string> known;
  if (config.Printers) known.insert(config.Printers->begin(), config.Printers->end());
  int added = 0;
  for (const Discovered& found : *results) {
    // insert fails for an address already listed, by exact text, so it is neither repeated nor
    // counted.
    if (!found.IsPrinter || !known.insert(found.IP).second) continue;
    // An absent list stays absent (written null) when nothing is added.
    if (!config.Printers) config.Printers.emplace();
    config.Printers->push_back(found.IP);
    ++added;
  }
  // Saved even when nothing was added; on failure the table stays in out and the added count is
  // not reported.
  if (Status saved = config.Save(); !saved.ok()) {
    outcome.fatal = "sauvegarde config : " + saved.message();
    return outcome;
  }
  outcome.out += std::to_string(added) + " copieur(s) ajouté(s) à config.printers.\n";
  return outcome;
}

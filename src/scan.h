#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "platform/interfaces.h"

struct Config;

// One device that answered the scan. Lives in memory and on the screen only.
struct Discovered {
  std::string IP;          // the probed address, dotted
  std::string Serial;      // any non-empty prtGeneralSerialNumber entry, or ""
  std::string Descr;       // sysDescr, trimmed; "" when the device answered without one
  bool IsPrinter = false;  // exactly when Serial is not empty
};

// Probes every host of `subnet` (a CIDR text, used untrimmed), or, when it is
// empty, of the local subnets of candidateCIDRs(), with 64 worker threads, and
// returns the devices that answered, sorted with ipLess. Each address is
// probed once however many ranges hold it. Fails before probing anything when
// a range is refused (see hostsFromCIDR) or when there is no range at all.
// Reads `config` only; blocks until every worker has finished.
Result<std::vector<Discovered>> ScanSubnet(const Config& config, const std::string& subnet);

// The local subnets to scan: "address/prefix" of every interface address that
// has a mask, is not loopback, is IPv4 (or IPv4-mapped) with a contiguous
// 4-byte mask of prefix 22 to 32, in the listed order, without repeats. The
// address is the interface's own, not the network's. Empty when the system
// cannot list its interfaces.
std::vector<std::string> candidateCIDRs();
// The same choice over a given listing.
std::vector<std::string> candidateCIDRs(const std::vector<platform::InterfaceAddress>& addresses);

// The host addresses of an IPv4 CIDR text, in increasing order: network and
// broadcast addresses dropped when the range holds more than two addresses.
// Errors: "CIDR invalide %q : <cause>" for a text that is not an address,
// "/" and a prefix length; an IPv6 range, or an IPv4 range wider than a /16,
// is refused with its own message. Nothing is enumerated on error.
Result<std::vector<std::string>> hostsFromCIDR(const std::string& cidr);

// Whether `ip` answers a Get of sysDescr with the configured community and
// timeout and no retry; when it does, its description and serial number.
std::optional<Discovered> probe(const Config& config, const std::string& ip);

// Numeric order of dotted IPv4 texts (10.0.0.9 before 10.0.0.10); byte order
// of the texts when either is not one.
bool ipLess(const std::string& a, const std::string& b);

// An owned copy of an address's bytes.
std::vector<uint8_t> cloneIP(std::span<const uint8_t> ip);
// Adds 1 to the address as a big-endian number; the highest address wraps to zero.
void incIP(std::vector<uint8_t>& ip);

// "—" for an empty text, else the text.
std::string dash(std::string_view s);

// The scan table, one line per result in the given order, and the totals line.
std::string scanTable(const std::vector<Discovered>& results);

// What the scan action gives the entry: the standard output to write, then,
// when not empty, the fatal message to end with.
struct ScanOutcome {
  std::string out;
  std::string fatal;
};
// The scan action: ScanSubnet, the table, and with `save` the copiers not yet
// in config.Printers (exact text) appended and the configuration saved, even
// when nothing was added; without `save` a hint when copiers were found.
ScanOutcome runScan(Config& config, const std::string& subnet, bool save);

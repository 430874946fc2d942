#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"
#include "config.h"
#include "releve.h"

// One printer's readings (toner readings first, then at most one counter
// reading), or an error naming the printer; never both.
Result<std::vector<Releve>> PollPrinter(const Config& cfg, const std::string& address);

struct PollResult {
  std::vector<Releve> releves;  // of the requested kind, in printer order
  std::vector<Status> errors;   // one per printer that failed
};
// Polls every configured printer in order; `kind` "toner", "compteur" or "" (all).
PollResult PollAll(const Config& cfg, std::string_view kind);

// "black", "cyan", "magenta", "yellow" or "".
std::string normColor(std::string_view name);
// The percentage (-1 when unusable) and the capacity (0 when unusable).
std::pair<int64_t, int64_t> levelPercent(int64_t level, int64_t max);
std::string suffixKey(int64_t n);

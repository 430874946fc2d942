/*
 * Reads toner levels and the total page counter from printers over SNMP and turns them into Releve
 * records. PollPrinter walks each supply table once, keeps the rows typed as toner cartridges, and
 * joins each row's level, capacity, description and colorant by row key. It then adds at most one
 * counter reading. PollAll runs it over the configured addresses, collects errors without stopping
 * and filters by kind.
 */
#include "poller.h"

#include <algorithm>
#include <cstdio>

#include "base/text.h"
#include "platform/system.h"
#include "snmp/access.h"

namespace {

// Printer-MIB objects.
const char kSerialNumber[] = "1.3.6.1.2.1.43.5.1.1.17";
const char kSuppliesType[] = "1.3.6.1.2.1.43.11.1.1.5";
const char kSuppliesDescription[] = "1.3.6.1.2.1.43.11.1.1.6";
const char kSuppliesMaxCapacity[] = "1.3.6.1.2.1.43.11.1.1.8";
const char kSuppliesLevel[] = "1.3.6.1.2.1.43.11.1.1.9";
const char kSuppliesColorantIndex[] = "1.3.6.1.2.1.43.11.1.1.3";
const char kColorantValue[] = "1.3.6.1.2.1.43.12.1.1.4";
const char kMarkerLifeCount[] = "1.3.6.1.2.1.43.10.2.1.4.1.1";
constexpr int64_t kTonerCartridge = 21;

// Local time as "YYYY-MM-DD HH:MM:SS", taken once per printer and stamped on all its readings.
std::string pollMoment() {
  platform::LocalTime t = platform::toLocalTime(platform::wallClockNanos());
  char moment[32];
  std::snprintf(moment, sizeof moment, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return moment;
}

const snmp::Value* find(const snmp::LookupTable& table, const std::string& key) {
  auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}

// An absent key reads as 0, so a missing max gives no percentage, while a missing level with a
// valid max gives 0%.
int64_t intAt(const snmp::LookupTable& table, const std::string& key) {
  const snmp::Value* value = find(table, key);
  return value ? snmp::asInt(*value) : 0;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

std::string normColor(std::string_view name) {
  std::string lower = text::toLower(name);
  // Black is tested first and wins over other colour words; "k", or a name starting with "k ",
  // also counts as black.
  if (contains(lower, "black") || contains(lower, "noir") || lower.rfind("k ", 0) == 0 ||
      lower == "k") {
    return "black";
  }
  if (contains(lower, "cyan")) return "cyan";
  if (contains(lower, "magenta")) return "magenta";
  if (contains(lower, "yellow") || contains(lower, "jaune")) return "yellow";
  return "";
}

std::pair<int64_t, int64_t> levelPercent(int64_t level, int64_t max) {
  // A non-positive max or a negative level gives the unusable pair.
  if (max <= 0 || level < 0) return {-1, 0};
  // Division first, as the readings have always been computed: 29/100 gives 28.
  double percent = static_cast<double>(level) / static_cast<double>(max) * 100;
  // Capped at 100: level 1200 of max 1000 gives 100, and 750 of 1000 gives 75.
  return {static_cast<int64_t>(std::min(percent, 100.0)), max};
}

std::string suffixKey(int64_t n) { return std::to_string(n); }

Result<std::vector<Releve>> PollPrinter(const Config& cfg, const std::string& address) {
  Result<snmp::Session> session = snmp::openConnection(cfg, address, cfg.SNMP.Retries);
  if (!session) return Status::Wrap("connexion " + address + " : ", session.error());
  const std::string moment = pollMoment();

  std::string serial = snmp::firstString(snmp::walkMap(*session, kSerialNumber));
  // An empty serial is replaced by the address, so the readings still name their printer.
  if (serial.empty()) serial = address;

  snmp::LookupTable types = snmp::walkMap(*session, kSuppliesType);
  snmp::LookupTable descriptions = snmp::walkMap(*session, kSuppliesDescription);
  snmp::LookupTable maxima = snmp::walkMap(*session, kSuppliesMaxCapacity);
  snmp::LookupTable levels = snmp::walkMap(*session, kSuppliesLevel);
  snmp::LookupTable colorant_indexes = snmp::walkMap(*session, kSuppliesColorantIndex);
  snmp::LookupTable colorants = snmp::walkMapByLast(*session, kColorantValue);

  // The table has no order of its own; supply order reads best in reports.
  std::vector<std::string> keys;
  for (const auto& [key, type] : types) {
    if (snmp::asInt(type) == kTonerCartridge) keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end(),
            [](const std::string& a, const std::string& b) { return snmp::compareOids(a, b) < 0; });

  std::vector<Releve> releves;
  for (const std::string& key : keys) {
    const snmp::Value* description_value = find(descriptions, key);
    std::string description = description_value ? snmp::asString(*description_value) : "";
    std::string colour;
    if (const snmp::Value* index = find(colorant_indexes, key)) {
      // The colorant index picks a row of the colorant table, looked up by its decimal text.
      if (const snmp::Value* colorant = find(colorants, suffixKey(snmp::asInt(*index)))) {
        colour = normColor(snmp::asString(*colorant));
      }
    }
    // Falls back to the description when there is no colorant or its name is not recognised.
    if (colour.empty()) colour = normColor(description);
    int64_t level = intAt(levels, key);
    int64_t max = intAt(maxima, key);
    auto [percent, capacity] = levelPercent(level, max);

    Releve r{.NumeroSerie = serial, .Type = "toner", .Couleur = colour, .ReleveAt = moment};
    // Niveau and Capacite stay unset when unusable; Raw keeps the unconverted numbers.
    if (percent >= 0) r.Niveau = percent;
    if (capacity > 0) r.Capacite = capacity;
    r.Raw = json::Value::Object({{"desc", json::Value::String(description)},
                                 {"level", json::Value::Integer(level)},
                                 {"max", json::Value::Integer(max)}});
    releves.push_back(std::move(r));
  }

  Result<snmp::Message> counter = session->get(kMarkerLifeCount);
  if (counter && !counter->varbinds.empty()) {
    int64_t total = snmp::asInt(counter->varbinds[0].value);
    // A failed get, an empty reply or a count of zero or less adds no counter reading.
    if (total > 0) {
      releves.push_back(
          {.NumeroSerie = serial, .Type = "compteur", .CompteurTotal = total, .ReleveAt = moment});
    }
  }
  if (releves.empty()) {
    return Status::Error(address +
                         " : aucun toner/compteur lisible (SNMP injoignable ou MIB non standard)");
  }
  return releves;
}

PollResult PollAll(const Config& cfg, std::string_view kind) {
  PollResult result;
  if (!cfg.Printers) return result;
  for (const std::string& entry : *cfg.Printers) {
    // Entries that are blank after trimming are skipped.
    std::string address(text::trimSpace(entry));
    if (address.empty()) continue;
    Result<std::vector<Releve>> releves = PollPrinter(cfg, address);
    if (!releves) {
      // A failing printer's error is collected and the remaining printers are still polled.
      result.errors.push_back(releves.error());
      continue;
    }
    for (Releve& r : *releves) {
      if (kind.empty() || r.Type == kind) result.releves.push_back(std::move(r));
    }
  }
  return result;
}

/*
 * Builds SNMP sessions from the configuration, walks subtrees with GetNext and turns decoded
 * values into integers and strings. walk drives a Session one GetNext at a time, feeding each
 * accepted name back as the next request. walkMap and walkMapByLast fold a walk into a LookupTable
 * keyed by part of each name. The conversions return 0 or an empty string instead of failing.
 */
#include "snmp/access.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>

#include "base/text.h"
#include "config.h"

namespace snmp {
namespace {

// These are the SNMPv2 exception tags; any of them ends a walk without error.
bool isException(uint8_t type) {
  return type == tag::kNoSuchObject || type == tag::kNoSuchInstance || type == tag::kEndOfMibView;
}

std::string_view withoutLeadingDot(std::string_view name) {
  if (!name.empty() && name.front() == '.') name.remove_prefix(1);
  return name;
}

// For example, name ".1.3.6.1.2" below root "1.3.6" gives "1.2", and the root itself gives "".
std::string_view keyBelow(std::string_view name, std::string_view root) {
  std::string_view key = withoutLeadingDot(name);
  if (key.starts_with(root)) key.remove_prefix(root.size());
  return withoutLeadingDot(key);
}

// For example, ".1.3.6.1.5" gives "5"; a name without a dot comes back whole.
std::string_view lastComponent(std::string_view name) {
  name = withoutLeadingDot(name);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

}  // namespace

Version snmpVersion(std::string_view configured) {
  return text::trimSpace(configured) == "1" ? Version::kV1 : Version::kV2c;
}

Result<Session> openConnection(const Config& config, const std::string& target, int64_t retries) {
  SessionSettings settings;
  settings.target = target;
  settings.port = config.SNMP.Port;
  settings.community = config.SNMP.Community;
  settings.version = snmpVersion(config.SNMP.Version);
  // A value written by hand may be negative (no wait at all) or beyond what a
  // deadline can hold; a day is longer than any agent takes to answer.
  constexpr int64_t kLongestTimeoutS = 24 * 60 * 60;
  // For example, -3 becomes 0 s and 100000 becomes 86400 s.
  settings.timeout =
      std::chrono::seconds(std::clamp<int64_t>(config.SNMP.TimeoutS, 0, kLongestTimeoutS));
  settings.retries = retries;
  return Session::Open(std::move(settings));
}

Result<std::vector<VarBind>> walk(Session& session, std::string_view root) {
  root = withoutLeadingDot(root);
  // decodeMessage writes names with a leading dot, so the root and prefix are built in that form.
  // The prefix ends with a dot so that ".1.3.61" is not taken as inside ".1.3.6".
  const std::string dotted_root = "." + std::string(root);
  const std::string prefix = dotted_root + ".";
  std::vector<VarBind> collected;
  std::string asked = dotted_root;
  // first stays true until a name inside the subtree is accepted. Only then does a name outside it
  // trigger the Get of the root, so a scalar root still yields its single value.
  bool first = true;
  for (;;) {
    auto answer = session.getNext(asked);
    if (!answer) return answer.error();
    if (answer->varbinds.empty()) return collected;
    if (answer->error_status >= 1 && answer->error_status <= 18) return collected;
    for (VarBind& varbind : answer->varbinds) {
      if (isException(varbind.type)) return collected;
      // An answer naming exactly the requested object would make the next request repeat forever.
      if (varbind.name == asked) return Status::Error("l'agent SNMP n'avance pas après " + asked);
      if (!varbind.name.starts_with(prefix)) {
        if (first) {
          auto exact = session.get(root);
          if (!exact) return exact.error();
          for (VarBind& single : exact->varbinds) {
            // Only the exact root carrying some value (index 0 is monostate) is kept, and at most
            // one such entry.
            if (single.name == dotted_root && single.value.index() != 0) {
              collected.push_back(std::move(single));
              break;
            }
          }
        }
        return collected;
      }
      // An agent that steps back inside the subtree would keep the walk going forever.
      if (compareOids(varbind.name, asked) < 0) {
        return Status::Error("l'agent SNMP revient en arrière après " + asked);
      }
      first = false;
      // The accepted name becomes the next GetNext request, so the walk advances one object per
      // round trip.
      asked = varbind.name;
      collected.push_back(std::move(varbind));
    }
    first = false;
  }
}

namespace {

// The walk's values keyed by `keyOf` of each name; empty when the walk fails.
template <class KeyOf>
LookupTable walkKeyedBy(Session& session, std::string_view root, KeyOf keyOf) {
  LookupTable table;
  auto collected = walk(session, root);
  if (!collected) return table;
  for (VarBind& varbind : *collected) {
    // insert_or_assign lets a later name with the same key replace an earlier one. For example,
    // under walkMapByLast ".1.2.5" and ".1.3.5" both map to "5", and the second wins.
    table.insert_or_assign(std::string(keyOf(varbind.name)), std::move(varbind.value));
  }
  return table;
}

}  // namespace

LookupTable walkMap(Session& session, std::string_view root) {
  root = withoutLeadingDot(root);
  // The root is stripped of its dot here as well, because keyBelow compares it with names already
  // stripped of theirs.
  return walkKeyedBy(session, root, [root](std::string_view name) { return keyBelow(name, root); });
}

LookupTable walkMapByLast(Session& session, std::string_view root) {
  return walkKeyedBy(session, root, lastComponent);
}

int64_t asInt(const Value& value) {
  if (const auto* number = std::get_if<int64_t>(&value)) return *number;
  // For example, 2^64 - 1 comes back as -1.
  if (const auto* number = std::get_if<uint64_t>(&value)) return static_cast<int64_t>(*number);
  if (const auto* text = std::get_if<std::string>(&value)) {
    std::string_view digits = *text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    // A lone sign, or a non-digit after the sign such as "-x", gives 0.
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return 0;
    // The magnitude of the most negative number does not fit in int64_t.
    uint64_t magnitude = 0;
    // The digits are parsed as unsigned so that "-9223372036854775808" fits: its magnitude is kMax
    // + 1, and 0 - magnitude wraps to exactly that int64_t.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    // Trailing characters such as "12a", or a number beyond uint64_t, give 0 rather than a partial
    // value.
    if (error != std::errc() || end != digits.data() + digits.size()) return 0;
    constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (negative) return magnitude <= kMax + 1 ? static_cast<int64_t>(0 - magnitude) : 0;
    // Positive magnitudes above INT64_MAX give 0.
    return magnitude <= kMax ? static_cast<int64_t>(magnitude) : 0;
  }
  return 0;
}

std::string asString(const Value& value) {
  if (const auto* octets = std::get_if<Octets>(&value)) {
    return std::string(text::trimSpace(octets->bytes));
  }
  if (const auto* text = std::get_if<std::string>(&value)) {
    return std::string(text::trimSpace(*text));
  }
  if (const auto* number = std::get_if<int64_t>(&value)) return std::to_string(*number);
  if (const auto* number = std::get_if<uint64_t>(&value)) return std::to_string(*number);
  return "";
}

std::string firstString(const LookupTable& table) {
  // LookupTable is unordered, so when several entries have text, the one returned follows hash
  // order.
  for (const auto& [key, value] : table) {
    std::string text = asString(value);
    if (!text.empty()) return text;
  }
  return "";
}

}  // namespace snmp

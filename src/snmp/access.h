#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/status.h"
#include "snmp/ber.h"
#include "snmp/session.h"

struct Config;

// The agent's SNMP toolkit: connections made from the configuration, walks
// into lookup tables and value conversions that never fail. Nothing here logs.
namespace snmp {

// A walk's result: object key to value (possibly no value). Unordered.
using LookupTable = std::unordered_map<std::string, Value>;

// "1" (surrounding white space ignored) is SNMPv1; anything else SNMPv2c.
Version snmpVersion(std::string_view configured);

// A session to `target` with the SNMP settings of `config` (port, community,
// version, TimeoutS seconds per attempt) and `retries`. Sends nothing; fails
// only when the target cannot be resolved or no socket can be had.
Result<Session> openConnection(const Config& config, const std::string& target, int64_t retries);

// The variables of the subtree below `root` (dotted, without leading dot) by
// GetNext, one object per request, in the order received. Ends without error
// on an empty answer, an error status 1 to 18, an exception value or a name
// outside the subtree; when the very first name is outside, one Get of the
// root itself adds that object if it has a value. Fails when a request fails
// or the agent answers with the name just asked for, or with an earlier name
// inside the subtree.
Result<std::vector<VarBind>> walk(Session& session, std::string_view root);

// The walk keyed by each name with the root and the dots around it removed
// ("1.2" below the root; "" for the root itself). Empty when the walk fails.
LookupTable walkMap(Session& session, std::string_view root);
// The walk keyed by the last component of each name; later entries win.
LookupTable walkMapByLast(Session& session, std::string_view root);

// Integers as their value (unsigned bits taken as signed 64-bit), text that is
// a plain signed decimal as its number; anything else 0.
int64_t asInt(const Value& value);
// Bytes and text as they are, numbers in decimal, no value as "", all with
// Unicode white space trimmed (a zero byte stays).
std::string asString(const Value& value);
// asString of any entry whose asString is not empty, or "".
std::string firstString(const LookupTable& table);

}  // namespace snmp

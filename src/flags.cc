/*
 * Parses command-line arguments against the registered flags and renders their usage text.
 * textFlag and boolFlag append entries to flags_ that keep the caller's pointer, so each target
 * must outlive the set. parse writes values straight through those pointers as it walks the
 * arguments. usage lists the same entries sorted by name. A text flag's default is copied from its
 * target when the flag is registered, so later changes to the target do not alter the usage text.
 */
#include "flags.h"

#include <algorithm>

#include "base/text.h"

void FlagSet::textFlag(std::string name, std::string* target, std::string usage) {
  flags_.push_back({std::move(name), std::move(usage), *target, target, nullptr});
}

void FlagSet::boolFlag(std::string name, bool* target, std::string usage) {
  // Truth flags default to false here, which the usage never shows.
  flags_.push_back({std::move(name), std::move(usage), "", nullptr, target});
}

const FlagSet::Flag* FlagSet::find(const std::string& name) const {
  for (const Flag& flag : flags_) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

namespace {

// Only these twelve spellings are accepted; anything else, such as "yes" or an empty value,
// returns false and leaves *out untouched.
bool parseTruth(const std::string& value, bool* out) {
  static const char* const kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* const kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* word : kTrue) {
    if (value == word) return *out = true, true;
  }
  for (const char* word : kFalse) {
    if (value == word) return *out = false, true;
  }
  return false;
}

}  // namespace

FlagSet::Parsed FlagSet::parse(const std::vector<std::string>& args) {
  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    // A lone "-", or any argument not starting with '-', ends flag parsing and stays in the
    // remaining arguments.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      // Exactly "--" is consumed and ends parsing, so "-- -x" leaves "-x" as a plain argument.
      if (arg.size() == 2) {
        ++i;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    // Three dashes ("---x") and a name starting with '=' ("-=v") are refused.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return {Outcome::kError, "bad flag syntax: " + arg, {}};
    }
    ++i;
    std::string value;
    size_t equals = name.find('=');
    bool has_value = equals != std::string::npos;
    if (has_value) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    const Flag* flag = find(name);
    if (flag == nullptr) {
      // help and h are special only while no flag of that name is registered.
      if (name == "help" || name == "h") return {Outcome::kHelp, "", {}};
      return {Outcome::kError, "flag provided but not defined: -" + name, {}};
    }
    // Truth flags never take the next argument: "-v false" sets v to true and leaves "false" as
    // the first remaining argument.
    if (flag->truth != nullptr) {
      if (!has_value) {
        *flag->truth = true;
      } else if (!parseTruth(value, flag->truth)) {
        return {Outcome::kError,
                "invalid boolean value " + text::quote(value) + " for -" + name + ": parse error",
                {}};
      }
      continue;
    }
    if (!has_value) {
      // A text flag given last without "=" has nothing to take; otherwise the next argument is
      // used whatever it looks like, so "-name -x" sets name to "-x".
      if (i == args.size()) return {Outcome::kError, "flag needs an argument: -" + name, {}};
      value = args[i++];
    }
    *flag->text = value;
  }
  return {Outcome::kParsed, "", std::vector<std::string>(args.begin() + i, args.end())};
}

std::string FlagSet::usage() const {
  std::vector<const Flag*> sorted;
  for (const Flag& flag : flags_) sorted.push_back(&flag);
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string out = "Usage of " + program_ + ":\n";
  for (const Flag* flag : sorted) {
    out += "  -" + flag->name;
    // Only text flags are labelled " string", and a default is printed only when it is not empty.
    if (flag->text != nullptr) out += " string";
    out += "\n    \t" + flag->usage;
    if (!flag->default_text.empty()) out += " (default " + text::quote(flag->default_text) + ")";
    out += "\n";
  }
  return out;
}

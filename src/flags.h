#pragma once

#include <string>
#include <vector>

// The command-line parser: flags with one or two dashes, values after "=" or
// as the next argument, truth values only with "="; parsing stops at the first
// argument that is not a flag, or right after "--". Messages are the classic
// ones of command-line tools ("flag provided but not defined: -x").
class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  // `*target` holds the default; it receives the value when the flag is given.
  void textFlag(std::string name, std::string* target, std::string usage);
  void boolFlag(std::string name, bool* target, std::string usage);

  enum class Outcome { kParsed, kHelp, kError };
  struct Parsed {
    Outcome outcome;
    std::string error;              // kError: the message line, without line break
    std::vector<std::string> rest;  // kParsed: the arguments left over
  };
  Parsed parse(const std::vector<std::string>& args);

  // "Usage of <program>:" and one entry per flag, in name order.
  std::string usage() const;

 private:
  struct Flag {
    std::string name;
    std::string usage;
    std::string default_text;
    std::string* text = nullptr;
    bool* truth = nullptr;
  };
  const Flag* find(const std::string& name) const;

  std::string program_;
  std::vector<Flag> flags_;
};

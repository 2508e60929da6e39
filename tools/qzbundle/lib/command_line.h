#pragma once
// qzbundle's command line: each command declares its options and operands in
// one table, and one parser reads every command's arguments against its
// table. The usage and help texts come from the same tables.
//
// An argument that starts with '-', is longer than one character and holds
// no '=' is an option; every other argument is an operand (NAME=PATH and
// TAG=PATH operands may start with '-'). Options and operands may come in
// any order; an option given twice keeps its last value.
#include <cstddef>
#include <map>
#include <string>
#include <vector>

enum class OptionNeed { Optional, Required };

struct OptionSpec {
  const char* name;       // "--keys"
  const char* valueName;  // "DIR" in the usage line; null for a switch without a value
  OptionNeed need;
  const char* help;
};

// What the parser found.
struct CommandArguments {
  std::map<std::string, std::string> options;  // by name; "" for a switch
  std::vector<std::string> operands;           // in order

  bool Has(const std::string& name) const { return options.count(name) != 0; }
  // The option's value, "" when it was not given.
  std::string Value(const std::string& name) const;
};

struct CommandSpec {
  const char* name;
  std::vector<OptionSpec> options;
  const char* operands;  // for the usage line: "FILE TAG=PATH..."
  size_t minOperands;
  size_t maxOperands;         // ManyOperands: no limit
  const char* operandsError;  // the complaint when their count is off
  const char* summary;
  int (*run)(const CommandArguments& arguments);
};

constexpr size_t ManyOperands = static_cast<size_t>(-1);

// Reads `args` (what follows the command's name) against the command's
// table. False with `*error` for an unknown option, an option without its
// value (or with an empty one), a required option that is missing, or a
// count of operands the command does not take.
bool ParseCommandArguments(const CommandSpec& command, const std::vector<std::string>& args,
                           CommandArguments* parsed, std::string* error);

// "--keys DIR --out FILE [--unsigned] NAME=PATH..."
std::string UsageLine(const CommandSpec& command);

// One line per option: "      --keys DIR  the key directory".
std::string OptionHelp(const CommandSpec& command);

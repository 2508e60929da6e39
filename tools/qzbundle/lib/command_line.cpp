/*
 * Parses a command's arguments against its CommandSpec table and builds the usage and help texts
 * from the same table. Options are recognised by IsOption and matched by exact name, and an option
 * with a value consumes the next argument. After the loop, required options are checked first,
 * then the operand count.
 */
#include "command_line.h"

namespace {

bool IsOption(const std::string& arg) {
  // "-" alone and "-x=1" are operands; "--keys" is an option.
  return arg.size() > 1 && arg[0] == '-' && arg.find('=') == std::string::npos;
}

const OptionSpec* FindOption(const CommandSpec& command, const std::string& name) {
  for (const OptionSpec& option : command.options) {
    // Only an exact match counts: there are no prefixes and no "--name=value" form.
    if (name == option.name) return &option;
  }
  return nullptr;
}

std::string OptionText(const OptionSpec& option) {
  std::string text = option.name;
  if (option.valueName != nullptr) text += std::string(" ") + option.valueName;
  return text;
}

}  // namespace

std::string CommandArguments::Value(const std::string& name) const {
  auto found = options.find(name);
  return found == options.end() ? std::string() : found->second;
}

bool ParseCommandArguments(const CommandSpec& command, const std::vector<std::string>& args,
                           CommandArguments* parsed, std::string* error) {
  *parsed = CommandArguments();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!IsOption(arg)) {
      parsed->operands.push_back(arg);
      continue;
    }
    const OptionSpec* option = FindOption(command, arg);
    if (option == nullptr) {
      *error = "unknown option " + arg;
      return false;
    }
    std::string value;
    if (option->valueName != nullptr) {
      // The next argument is taken as the value even when it looks like an option: "--out --keys"
      // gives --out the value "--keys". Only a missing or empty value is refused.
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        *error = arg + " takes a value (" + option->valueName + ")";
        return false;
      }
      value = args[++i];
    }
    // Assignment overwrites, so a repeated option keeps its last value; a switch stores "".
    parsed->options[arg] = value;
  }

  std::string missing;
  for (const OptionSpec& option : command.options) {
    if (option.need == OptionNeed::Required && !parsed->Has(option.name)) {
      // Every missing option is named in one error, e.g. "required: --keys DIR, --out FILE".
      missing += (missing.empty() ? "" : ", ") + OptionText(option);
    }
  }
  if (!missing.empty()) {
    *error = "required: " + missing;
    return false;
  }
  const size_t count = parsed->operands.size();
  // With maxOperands set to ManyOperands, the largest size_t, the upper bound never fails.
  if (count < command.minOperands || count > command.maxOperands) {
    *error = command.operandsError;
    return false;
  }
  return true;
}

std::string UsageLine(const CommandSpec& command) {
  std::string line;
  for (const OptionSpec& option : command.options) {
    if (!line.empty()) line += ' ';
    line += option.need == OptionNeed::Required ? OptionText(option) : "[" + OptionText(option) + "]";
  }
  // A null or empty operands text adds nothing to the line.
  if (command.operands != nullptr && *command.operands != '\0') {
    if (!line.empty()) line += ' ';
    line += command.operands;
  }
  return line;
}

std::string OptionHelp(const CommandSpec& command) {
  std::string text;
  for (const OptionSpec& option : command.options) {
    text += "      " + OptionText(option) + "  " + option.help + "\n";
  }
  return text;
}

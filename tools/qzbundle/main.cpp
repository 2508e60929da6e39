// qzbundle: the bundling tool, the writer side of the formats the stub reads.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "platform/platform.h"
#include "support/text_conversion.h"

namespace {

// Help lists the commands in this order; FindCommand returns the first match, so a repeated name
// would hide the later entry.
const CommandSpec* const Commands[] = {&KeygenCommand,  &AttachCommand, &InspectCommand,
                                       &SignCommand,    &SealCommand,   &VerifyCommand,
                                       &ArchiveCommand, &BuildCommand,  &StampCommand};

const CommandSpec* FindCommand(const std::string& name) {
  for (const CommandSpec* command : Commands) {
    if (name == command->name) return command;
  }
  return nullptr;
}

void PrintUsage(std::FILE* out) {
  std::fprintf(out, "usage: qzbundle COMMAND [ARGUMENTS]\n\ncommands:\n");
  for (const CommandSpec* command : Commands) {
    std::fprintf(out, "  %s %s\n      %s\n%s", command->name, UsageLine(*command).c_str(), command->summary,
                 OptionHelp(*command).c_str());
  }
  std::fprintf(out,
               "\nA tag is four characters. Key directories hold attachment.key, archive.key,\n"
               "image[.pub].der, root[.pub].der, archive-signer[.pub].der, archive-signer.rec.\n");
}

}  // namespace

// Exit code 1 means the command failed while running; usage problems return 2 through
// CommandUsageError.
int CommandFailed(const char* command, const std::string& message) {
  std::fprintf(stderr, "qzbundle %s: %s\n", command, message.c_str());
  return 1;
}

int CommandUsageError(const char* command, const std::string& message) {
  std::fprintf(stderr, "qzbundle %s: %s\n", command, message.c_str());
  // The usage line is added only when the name is a known command; otherwise just the message is
  // printed.
  if (const CommandSpec* found = FindCommand(command)) {
    std::fprintf(stderr, "usage: qzbundle %s %s\n", found->name, UsageLine(*found).c_str());
  }
  return 2;
}

int main() {
  // The wide command line, as UTF-8: on Windows argv would be in the ANSI
  // code page, which cannot spell every path.
  std::vector<std::string> args;
  for (const WideString& arg : platform::CommandLineArguments()) args.push_back(WideToUtf8(arg, true));
  // args[0] is the program itself, so fewer than two means no command was named; usage goes to
  // stderr with exit code 2.
  if (args.size() < 2) {
    PrintUsage(stderr);
    return 2;
  }
  const std::string name = args[1];
  // Requested help goes to stdout with exit code 0, unlike the error paths.
  if (name == "help" || name == "--help" || name == "-h") {
    PrintUsage(stdout);
    return 0;
  }
  const CommandSpec* command = FindCommand(name);
  if (command == nullptr) {
    std::fprintf(stderr, "qzbundle: unknown command \"%s\"\n\n", name.c_str());
    PrintUsage(stderr);
    return 2;
  }
  const std::vector<std::string> commandArgs(args.begin() + 2, args.end());
  // A --help or -h anywhere among the command's arguments wins before parsing, so it works even
  // when the other arguments would not parse.
  for (const std::string& arg : commandArgs) {
    if (arg == "--help" || arg == "-h") {
      std::printf("usage: qzbundle %s %s\n  %s\n%s", command->name, UsageLine(*command).c_str(),
                  command->summary, OptionHelp(*command).c_str());
      return 0;
    }
  }
  CommandArguments arguments;
  std::string error;
  if (!ParseCommandArguments(*command, commandArgs, &arguments, &error)) {
    return CommandUsageError(command->name, error);
  }
  // The command's own result becomes the process exit code.
  return command->run(arguments);
}

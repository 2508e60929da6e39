#pragma once
// The commands of qzbundle, one file each (command_<name>.cpp), each with
// its table of options and operands (lib/command_line.h). A command's run
// function gets the parsed arguments and returns the process exit code:
// 0 success, 1 failure, 2 wrong usage.
#include <string>

#include "command_line.h"

// The option every command but keygen takes.
inline OptionSpec KeyDirectoryOption(OptionNeed need, const char* help) {
  return {"--keys", "DIR", need, help};
}

extern const CommandSpec KeygenCommand;
extern const CommandSpec AttachCommand;
extern const CommandSpec InspectCommand;
extern const CommandSpec SignCommand;
extern const CommandSpec SealCommand;
extern const CommandSpec VerifyCommand;
extern const CommandSpec ArchiveCommand;
extern const CommandSpec StampCommand;
extern const CommandSpec BuildCommand;

// Shared by the commands (main.cpp): print "qzbundle <command>: <message>" to
// standard error and return 1; the usage variant adds the command's usage
// line and returns 2.
int CommandFailed(const char* command, const std::string& message);
int CommandUsageError(const char* command, const std::string& message);

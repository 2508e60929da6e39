#pragma once
// The commands of qzbundle, one file each (command_<name>.cpp). Each takes
// the arguments that follow its name and returns the process exit code:
// 0 success, 1 failure, 2 wrong usage.
#include <string>
#include <vector>

int RunKeygenCommand(const std::vector<std::string>& args);
int RunAttachCommand(const std::vector<std::string>& args);
int RunInspectCommand(const std::vector<std::string>& args);
int RunSignCommand(const std::vector<std::string>& args);
int RunSealCommand(const std::vector<std::string>& args);
int RunVerifyCommand(const std::vector<std::string>& args);
int RunArchiveCommand(const std::vector<std::string>& args);
int RunStampCommand(const std::vector<std::string>& args);
int RunBuildCommand(const std::vector<std::string>& args);

// Shared by the commands (main.cpp): print "qzbundle <command>: <message>" to
// standard error and return 1; the usage variant adds the command's usage
// line and returns 2.
int CommandFailed(const char* command, const std::string& message);
int CommandUsageError(const char* command, const std::string& message);

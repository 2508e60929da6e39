#pragma once
// The install worker: everything a run does once the stub's own bundle has
// been found valid. It makes a private work directory, extracts the setup
// program ("LOAD") and its inner archive ("IBND"), verifies the archive,
// extracts the entries the install script selects, verifies the setup
// program, starts it with the stub's arguments, waits for it, and removes
// the work directory on every path.
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/launch_context.h"
#include "launcher/workspace.h"
#include "platform/wide_string.h"

// Result of a run that could not be prepared or started.
constexpr uint32_t InstallFailed = 1;

// The worker, with the signature of a thread procedure; the parameter is
// not used. Runs RunInstallation with the context of this process's run
// (CurrentLaunchContext) and then the cleanup. Returns the setup program's
// exit code once it has run and ended, InstallFailed on every failure before
// that. Never throws: an exception (out of memory in the archive reader) is a
// failure, and the work directory is removed all the same.
uint32_t InstallWorker(void* parameter);

// The installation itself, for `context`: makes the work directory (stored
// in `context.workDirectory` and added to `cleanup`), extracts, verifies,
// runs the setup program and waits for it. Returns its exit code, or
// InstallFailed on every failure before it ran, a setup program that could
// not be started included; then `context.failure` says why, and in the run
// mode "gui" `context.showError` has shown it ("Installer file is
// corrupted." for a failed digest, signature or archive check, a short
// message naming the cause otherwise). May throw (out of memory); the caller
// runs the cleanup.
uint32_t RunInstallation(LaunchContext& context, CleanupList& cleanup);

// True when this 32-bit process runs on 64-bit Windows.
bool IsWow64();

// True when the path exists, as a file or a directory.
bool PathExists(const WideString& path);

// Creates each missing directory level in front of every backslash of
// `path` (the last level, the file name, is not created).
void CreateParentDirectories(const WideString& path);

// The setup program's command line: the quoted program path, then each of
// the stub's arguments, then the stub's own path, quoted. An argument that
// is empty or holds a blank, tab, line feed, vertical tab or double quote is
// quoted and escaped so that the Windows command-line rules give back
// exactly that argument; any other is written as it is.
WideString BuildSetupCommandLine(const WideString& setupPath, const std::vector<WideString>& arguments,
                                 const WideString& stubPath);

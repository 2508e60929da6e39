#include "launcher/install_worker.h"

#include <exception>

#include "archive/archive_reader.h"
#include "container/attachment_reader.h"
#include "format/archive_format.h"
#include "format/attachment_format.h"
#include "launcher/built_in_keys.h"
#include "install_script/install_script.h"
#include "launcher/launcher_state.h"
#include "launcher/progress_report.h"
#include "launcher/workspace.h"
#include "platform/platform.h"
#include "signature/image_validation.h"
#include "support/debug_log.h"
#include "support/text_conversion.h"

namespace {

constexpr size_t ScriptLineCapacity = 2048;

// Reads the install script into cleaned lines, one per piece the reader
// returns. False when the archive has no "install_script".
bool ReadInstallScript(ArchiveReader& archive, std::vector<std::string>* lines) {
  ArchiveEntry* entry = archive.FindEntry(InstallScriptEntry);
  if (entry == nullptr) return false;
  char buffer[ScriptLineCapacity];
  while (archive.ReadEntryLine(entry, buffer, sizeof buffer) != nullptr) {
    lines->push_back(CleanScriptLine(buffer));
  }
  archive.CloseEntry(entry);
  return true;
}

// Records why the run failed and, in the run mode "gui", says it in a
// message box: the user would otherwise see the bar vanish and nothing else.
uint32_t Fail(LaunchContext& context, LaunchFailure failure) {
  context.failure = failure;
  if (context.runMode == GuiRunMode && context.showError != nullptr) {
    context.showError(LaunchFailureMessage(failure), u"Error");
  }
  return InstallFailed;
}

// The failure of an extraction: the destination's (a full disk) or the
// installer's.
LaunchFailure ExtractionFailure(bool writeFailed) {
  return writeFailed ? LaunchFailure::CannotWrite : LaunchFailure::Corrupted;
}

void Report(const LaunchContext& context, int32_t base, int32_t offset) {
  if (context.progress != nullptr) context.progress(base, offset);
}

// Extracts every entry the script selects. False at the first line that
// fails, with `*failure` saying why; later lines are not looked at.
bool ExtractSelectedEntries(const LaunchContext& context, ArchiveReader& archive,
                            const std::vector<std::string>& lines, LaunchFailure* failure) {
  *failure = LaunchFailure::Corrupted;
  ScriptConditions conditions;
  conditions.runMode = context.runMode;
  conditions.on64BitWindows = IsWow64();
  conditions.osMajorVersion = platform::OsMajorVersion();
  const uint32_t count = static_cast<uint32_t>(lines.size());
  for (uint32_t i = 0; i < count; ++i) {
    Report(context, 85, static_cast<int32_t>(15u * i / count));
    const std::string& line = lines[i];
    const ScriptLineDecision decision = DecideScriptLine(line, conditions);
    if (decision.kind == ScriptLineDecision::Kind::Ignored) continue;
    DebugLog("%d: %s", static_cast<int>(i), line.c_str());
    switch (decision.kind) {
      case ScriptLineDecision::Kind::Ignored:
      case ScriptLineDecision::Kind::NotSelected:
        continue;
      case ScriptLineDecision::Kind::NoDestination:
        DebugLog("Script line %d has no destination\n", static_cast<int>(i));
        return false;
      case ScriptLineDecision::Kind::BadDestination:
        DebugLog("Script line %d: destination %s leaves the work directory (%s)\n", static_cast<int>(i),
                 decision.destinationText.c_str(), decision.problem);
        return false;
      case ScriptLineDecision::Kind::Extract:
        break;
    }
    const WideString destination = context.workDirectory + decision.destination;
    CreateParentDirectories(destination);
    if (!archive.ExtractEntry(destination, decision.entryName)) {
      *failure = ExtractionFailure(archive.LastExtractionWriteFailed());
      return false;
    }
  }
  return true;
}

// Starts the verified setup program in the work directory and waits for it.
// A program that cannot be started is a failure, never its exit code.
uint32_t RunSetupProgram(LaunchContext& context, const WideString& setupPath, platform::File& heldSetup) {
  const WideString commandLine = BuildSetupCommandLine(setupPath, context.arguments, context.modulePath);
  DebugLog("setup.exe: %s\n", WideToUtf8(commandLine).c_str());
  platform::MakeExecutableForOwner(setupPath);
  platform::ProcessHandle process;
  uint32_t error = 0;
  const bool started = platform::StartProcess(commandLine, context.workDirectory, &process, &error);
  heldSetup.Close();
  if (!started) {
    DebugLog("setup.exe could not be started, error %u\n", static_cast<unsigned>(error));
    return Fail(context, LaunchFailure::CannotStart);
  }
  platform::HideWindow(context.dialog);
  const uint32_t exitCode = platform::WaitForProcess(&process);
  DebugLog("setup.exe exit code %u\n", static_cast<unsigned>(exitCode));
  return exitCode;
}

}  // namespace

uint32_t RunInstallation(LaunchContext& context, CleanupList& cleanup) {
  context.workDirectory = CreateWorkDirectory();
  const WideString& workDir = context.workDirectory;
  if (workDir.empty()) {
    DebugLog("No work directory could be made\n");
    return Fail(context, LaunchFailure::NoWorkDirectory);
  }
  cleanup.AddDirectory(workDir);

  const WideString setupPath = workDir + u"setup.exe";
  bool writeFailed = false;
  if (!ExtractAttachment(context.modulePath, SetupProgramTag, setupPath, true, 50, 0, context.progress,
                         &writeFailed)) {
    return Fail(context, ExtractionFailure(writeFailed));
  }
  const WideString archivePath = workDir + u"ibnd";
  if (!ExtractAttachment(setupPath, InnerArchiveTag, archivePath, false, 25, 50, context.progress,
                         &writeFailed)) {
    return Fail(context, ExtractionFailure(writeFailed));
  }

  // What was verified is what is read: nobody may change or replace the
  // archive between its verification and the last extraction.
  platform::File heldArchive;
  if (!heldArchive.Open(archivePath, platform::OpenMode::ReadDenyWrite)) {
    DebugLog("Could not hold %s\n", WideToUtf8(archivePath).c_str());
    return Fail(context, LaunchFailure::CannotWrite);
  }
  ArchiveReader archive(context.archiveKeys);
  archive.SetGoal(InstallArchiveGoal);
  archive.SetMaxChunk(StubArchiveMaxChunk);
  if (!archive.OpenArchive(archivePath, false)) return Fail(context, LaunchFailure::Corrupted);
  Report(context, 85, 0);

  std::vector<std::string> lines;
  LaunchFailure failure = LaunchFailure::Corrupted;
  if (!ReadInstallScript(archive, &lines) || !ExtractSelectedEntries(context, archive, lines, &failure)) {
    archive.Close();
    return Fail(context, failure);
  }
  archive.Close();
  heldArchive.Close();

  // What was verified is what runs: held against change from its check to
  // its start.
  platform::File heldSetup;
  if (!heldSetup.Open(setupPath, platform::OpenMode::ReadDenyWrite) || !ValidateImage(setupPath, false)) {
    Fail(context, LaunchFailure::Corrupted);  // the box first, then the line
    DebugLog("\n##installer file is not valid!");
    return InstallFailed;
  }
  return RunSetupProgram(context, setupPath, heldSetup);
}

bool IsWow64() { return platform::Is64BitWindows(); }

bool PathExists(const WideString& path) { return platform::GetPathKind(path) != platform::PathKind::Missing; }

void CreateParentDirectories(const WideString& path) {
  for (size_t i = path.find(u'\\'); i != WideString::npos; i = path.find(u'\\', i + 1)) {
    const WideString level = path.substr(0, i);
    if (!level.empty() && !PathExists(level)) platform::CreateDirectoryAt(level);
  }
}

namespace {

// One argument as the Windows command-line rules (CommandLineToArgvW and the
// C runtime) read it back unchanged: as it is when nothing in it needs
// quoting; otherwise in quotes, with every double quote escaped by a
// backslash and the backslashes in front of a double quote, or of the
// closing quote, doubled.
WideString QuoteArgument(const WideString& argument) {
  if (!argument.empty() && argument.find_first_of(u" \t\n\v\"") == WideString::npos) return argument;
  WideString quoted = u"\"";
  size_t backslashes = 0;
  for (WideChar c : argument) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"') {
      quoted.append(backslashes * 2 + 1, u'\\');
    } else {
      quoted.append(backslashes, u'\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, u'\\');
  quoted += u'"';
  return quoted;
}

}  // namespace

WideString BuildSetupCommandLine(const WideString& setupPath, const std::vector<WideString>& arguments,
                                 const WideString& stubPath) {
  WideString commandLine = u"\"" + setupPath + u"\"";
  for (const WideString& argument : arguments) commandLine += u" " + QuoteArgument(argument);
  commandLine += u" \"" + stubPath + u"\"";
  return commandLine;
}

uint32_t InstallWorker(void*) {
  CleanupList cleanup;
  uint32_t result = InstallFailed;
  try {
    LaunchContext context = CurrentLaunchContext();
    result = RunInstallation(context, cleanup);
  } catch (const std::exception& error) {
    DebugLog("Install failed: %s\n", error.what());
  } catch (...) {
    DebugLog("Install failed\n");
  }
  cleanup.Run();
  return result;
}

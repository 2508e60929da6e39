#include "launcher/install_worker.h"

#include <exception>

#include "archive/archive_reader.h"
#include "container/attachment_reader.h"
#include "format/archive_format.h"
#include "format/attachment_format.h"
#include "launcher/built_in_keys.h"
#include "launcher/install_script.h"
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

// Extracts every entry the script selects. False at the first line that
// fails; later lines are not looked at.
bool ExtractSelectedEntries(ArchiveReader& archive, const std::vector<std::string>& lines,
                            const WideString& workDir) {
  ScriptConditions conditions;
  conditions.runMode = runMode;
  conditions.on64BitWindows = IsWow64();
  conditions.osMajorVersion = platform::OsMajorVersion();
  const uint32_t count = static_cast<uint32_t>(lines.size());
  for (uint32_t i = 0; i < count; ++i) {
    ReportProgress(85, static_cast<int32_t>(15u * i / count));
    const std::string& line = lines[i];
    if (IsIgnoredScriptLine(line)) continue;
    DebugLog("%d: %s", static_cast<int>(i), line.c_str());
    const std::vector<std::string> fields = SplitFields(line, ',');
    if (!IsLineSelected(fields[0], conditions)) continue;
    if (fields.size() < 3) {
      DebugLog("Script line %d has no destination\n", static_cast<int>(i));
      return false;
    }
    const WideString relative = Utf8ToWide(fields[2]);
    if (const char* problem = DestinationProblem(relative)) {
      DebugLog("Script line %d: destination %s leaves the work directory (%s)\n", static_cast<int>(i),
               fields[2].c_str(), problem);
      return false;
    }
    const WideString destination = workDir + relative;
    CreateParentDirectories(destination);
    if (!archive.ExtractEntry(destination, fields[1])) return false;
  }
  return true;
}

void ShowCorruptedMessage() {
  if (runMode == GuiRunMode) platform::ShowErrorMessage(u"Installer file is corrupted.", u"Error");
}

// Starts the verified setup program in the work directory and waits for it.
uint32_t RunSetupProgram(const WideString& workDir, const WideString& setupPath, platform::File& heldSetup) {
  const WideString commandLine = BuildSetupCommandLine(setupPath, argList, modulePath);
  DebugLog("setup.exe: %s\n", WideToUtf8(commandLine).c_str());
  platform::MakeExecutableForOwner(setupPath);
  platform::ProcessHandle process;
  const bool started = platform::StartProcess(commandLine, workDir, &process);
  heldSetup.Close();
  if (!started) return InstallFailed;
  platform::HideWindow(hwndDlg);
  const uint32_t exitCode = platform::WaitForProcess(&process);
  DebugLog("setup.exe exit code %u\n", static_cast<unsigned>(exitCode));
  return exitCode;
}

uint32_t RunInstallation(CleanupList& cleanup) {
  const WideString workDir = CreateWorkDirectory();
  if (workDir.empty()) {
    DebugLog("No work directory could be made\n");
    return InstallFailed;
  }
  cleanup.AddDirectory(workDir);

  const WideString setupPath = workDir + u"setup.exe";
  if (!ExtractAttachment(modulePath, SetupProgramTag, setupPath, true, 50, 0, ReportProgress)) {
    return InstallFailed;
  }
  const WideString archivePath = workDir + u"ibnd";
  if (!ExtractAttachment(setupPath, InnerArchiveTag, archivePath, false, 25, 50, ReportProgress)) {
    return InstallFailed;
  }

  // What was verified is what is read: nobody may change or replace the
  // archive between its verification and the last extraction.
  platform::File heldArchive;
  if (!heldArchive.Open(archivePath, platform::OpenMode::ReadDenyWrite)) {
    DebugLog("Could not hold %s\n", WideToUtf8(archivePath).c_str());
    return InstallFailed;
  }
  ArchiveReader archive(BuiltInArchiveKeys());
  archive.SetGoal(InstallArchiveGoal);
  archive.SetMaxChunk(StubArchiveMaxChunk);
  if (!archive.OpenArchive(archivePath, false)) return InstallFailed;
  ReportProgress(85, 0);

  std::vector<std::string> lines;
  if (!ReadInstallScript(archive, &lines) || !ExtractSelectedEntries(archive, lines, workDir)) {
    archive.Close();
    return InstallFailed;
  }
  archive.Close();
  heldArchive.Close();

  // What was verified is what runs: held against change from its check to
  // its start.
  platform::File heldSetup;
  if (!heldSetup.Open(setupPath, platform::OpenMode::ReadDenyWrite) || !ValidateImage(setupPath, false)) {
    ShowCorruptedMessage();
    DebugLog("\n##installer file is not valid!");
    return InstallFailed;
  }
  return RunSetupProgram(workDir, setupPath, heldSetup);
}

}  // namespace

bool IsWow64() { return platform::Is64BitWindows(); }

bool PathExists(const WideString& path) { return platform::GetPathKind(path) != platform::PathKind::Missing; }

void CreateParentDirectories(const WideString& path) {
  for (size_t i = path.find(u'\\'); i != WideString::npos; i = path.find(u'\\', i + 1)) {
    const WideString level = path.substr(0, i);
    if (!level.empty() && !PathExists(level)) platform::CreateDirectoryAt(level);
  }
}

WideString BuildSetupCommandLine(const WideString& setupPath, const std::vector<WideString>& arguments,
                                 const WideString& stubPath) {
  WideString commandLine = u"\"" + setupPath + u"\"";
  for (const WideString& argument : arguments) {
    // Arguments that would otherwise fall apart or vanish are quoted; inside
    // quotes, trailing backslashes are doubled so they do not escape the
    // closing quote. Anything else is passed on as it came.
    if (!argument.empty() && argument.find_first_of(u" \t") == WideString::npos) {
      commandLine += u" " + argument;
      continue;
    }
    size_t trailingBackslashes = 0;
    while (trailingBackslashes < argument.size() &&
           argument[argument.size() - 1 - trailingBackslashes] == u'\\') {
      ++trailingBackslashes;
    }
    commandLine += u" \"" + argument + WideString(trailingBackslashes, u'\\') + u"\"";
  }
  commandLine += u" \"" + stubPath + u"\"";
  return commandLine;
}

uint32_t InstallWorker(void*) {
  CleanupList cleanup;
  uint32_t result = InstallFailed;
  try {
    result = RunInstallation(cleanup);
  } catch (const std::exception& error) {
    DebugLog("Install failed: %s\n", error.what());
  } catch (...) {
    DebugLog("Install failed\n");
  }
  cleanup.Run();
  return result;
}

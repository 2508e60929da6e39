/*
 * Describes the install script that an installer, a setup program or a bare archive carries.
 * Unless the path is already an archive, DescribeInstallScriptOf first copies the setup program
 * out of an installer ("LOAD") into a temporary file, picking up the run mode from "TYPE" on the
 * way. It then copies that program's inner archive ("IBND") into a second temporary file. It opens
 * the archive without verification, reads its install script line by line, and has
 * DescribeLineSelection put each line's conditions field into words.
 */
#include "install_script_report.h"

#include "archive/archive_reader.h"
#include "archive_inspect.h"
#include "chain_inspection.h"
#include "file_io.h"
#include "container/pe_image.h"
#include "format/archive_format.h"
#include "format/attachment_format.h"
#include "install_script/install_script.h"
#include "support/text_conversion.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The chain of the file at `path`, walked back from the end of the file less
// its certificate table (where the stub's readers look).
bool ListChain(const std::string& path, platform::File& file, uint8_t key, ChainListing* listing) {
  if (!file.Open(Utf8ToWide(path), platform::OpenMode::SharedRead)) return false;
  const int64_t size = file.Size();
  // Sizes of 2 GiB and up are refused, as the stub refuses them, so the uint32_t cast below keeps
  // the whole size.
  if (size < 0 || size >= 0x7FFFFFFF) return false;
  *listing = ListAttachmentChain(file, size - CertificateTailSize(file, static_cast<uint32_t>(size)), key);
  return true;
}

// Copies the payload of `tag` out of the file at `path` into `scratch`.
bool CopyNested(const std::string& path, const std::string& tag, uint8_t key, const TemporaryFile& copy,
                std::string* runMode) {
  platform::File file;
  ChainListing listing;
  if (!ListChain(path, file, key, &listing)) return false;
  if (const AttachmentRecordInfo* type = FindRecord(listing, RunModeTag)) {
    std::string text;
    // Trailing bytes up to 0x20 are trimmed; through the signed char cast, bytes 0x80 and above
    // also compare as at most 0x20, so they are trimmed too.
    if (ReadRecordText(file, *type, key, &text)) {
      while (!text.empty() && static_cast<signed char>(text.back()) <= 0x20) text.pop_back();
      *runMode = text;
    }
  }
  const AttachmentRecordInfo* record = FindRecord(listing, tag);
  // A record whose digest is bad counts as absent, so nothing is copied from it.
  return record != nullptr && record->digestGood && CopyRecordPayload(file, *record, key, copy.Path());
}

}  // namespace

std::string DescribeLineSelection(const std::string& conditions, const std::string& runMode) {
  if (!StartsWith(conditions, "dep", false)) return "never (the first field does not start with \"dep\")";
  // Example: run mode "gui" and conditions "dep-gui-x64" contain "-gui" and "-x64", giving "run
  // mode gui, 64-bit Windows only, every Windows version".
  if (!runMode.empty() && !Contains(conditions, "-" + runMode)) {
    return "never in the run mode " + runMode + " (no \"-" + runMode + "\")";
  }
  const bool x86 = Contains(conditions, "-x86"), x64 = Contains(conditions, "-x64");
  const bool modern = Contains(conditions, "-w6+"), legacy = Contains(conditions, "-w<6");
  // Contradictory pairs are checked only after the run mode, so a line failing both reports the
  // run mode.
  if (x86 && x64) return "never (\"-x86\" and \"-x64\")";
  if (modern && legacy) return "never (\"-w6+\" and \"-w<6\")";
  std::string text = runMode.empty() ? "in the run modes named after a \"-\"" : "run mode " + runMode;
  text += x86 ? ", 32-bit Windows only" : x64 ? ", 64-bit Windows only" : ", 32- and 64-bit Windows";
  text += modern   ? ", Windows Vista and later"
          : legacy ? ", before Windows Vista"
                   : ", every Windows version";
  return text;
}

bool DescribeInstallScriptOf(const std::string& path, const KeyDirectory& keys, std::string* text,
                             std::string* error) {
  std::string runMode;
  std::string archivePath = path;
  const TemporaryFile setup = TemporaryFile::InTemporaryDirectory("inspect-setup.exe");
  const TemporaryFile archiveCopy = TemporaryFile::InTemporaryDirectory("inspect-ibnd");
  if (!IsArchiveFile(path)) {
    std::string setupPath = path;
    // With no good "LOAD" record the file itself is taken as the setup program; runMode still
    // takes any "TYPE" text found in it.
    if (CopyNested(path, SetupProgramTag, keys.attachmentKey, setup, &runMode)) setupPath = setup.Utf8Path();
    std::string ignored;
    // A run mode found in the setup program's own chain is not used.
    if (!CopyNested(setupPath, InnerArchiveTag, keys.attachmentKey, archiveCopy, &ignored)) {
      *error = "no inner archive (IBND) with a good digest";
      return false;
    }
    archivePath = archiveCopy.Utf8Path();
  }

  ArchiveReader reader(ArchiveKeys{keys.archiveKey, keys.rootPublicDer});
  reader.SetGoal(InstallArchiveGoal);
  reader.SetMaxChunk(StubArchiveMaxChunk);
  // Read without verification: what the script says is worth seeing even
  // when a signature does not hold (verify says whether it does).
  if (!reader.OpenArchive(Utf8ToWide(archivePath), true)) {
    *error = "the inner archive cannot be read (another archive key?)";
    return false;
  }
  ArchiveEntry* entry = reader.FindEntry(InstallScriptEntry);
  if (entry == nullptr) {
    *error = "the archive holds no install_script";
    return false;
  }
  *text += "install script" + (runMode.empty() ? std::string() : " (run mode " + runMode + ")") + ":\n";
  char buffer[2048];
  int index = 0;
  while (reader.ReadEntryLine(entry, buffer, sizeof buffer) != nullptr) {
    const std::string line = CleanScriptLine(buffer);
    // The number counts every line read, ignored ones included, so it matches the line's place in
    // the script.
    const int number = ++index;
    if (IsIgnoredScriptLine(line)) continue;
    const std::vector<std::string> fields = SplitFields(line, ',');
    *text += "  " + std::to_string(number) + ": " + line + "\n      ";
    const std::string selection = DescribeLineSelection(fields[0], runMode);
    // A line with fewer than three fields is reported this way even when its selection says never.
    if (fields.size() < 3) {
      *text += "no destination: a selected line fails the run\n";
    } else if (selection.rfind("never", 0) == 0) {
      *text += selection + "\n";
    } else {
      *text += fields[1] + " -> " + fields[2] + ": " + selection + "\n";
    }
  }
  reader.CloseEntry(entry);
  return true;
}

#include "installer_build.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>

#include "archive_writer.h"
#include "attachment_writer.h"
#include "file_io.h"
#include "format/archive_format.h"
#include "format/attachment_format.h"
#include "image_signing.h"
#include "installer_sealing.h"
#include "container/pe_image.h"
#include "key_stamping.h"
#include "platform/platform.h"
#include "support/text_conversion.h"

namespace fs = std::filesystem;

namespace {

// Files made on the way; removed whatever happens.
class TemporaryFiles {
 public:
  ~TemporaryFiles() {
    std::error_code ignored;
    for (const fs::path& path : paths) fs::remove(path, ignored);
  }
  std::string Beside(const std::string& target) {
    paths.push_back(TemporaryPathBeside(fs::u8path(target)));
    return paths.back().u8string();
  }

 private:
  std::vector<fs::path> paths;
};

uint64_t FileSize(const std::string& path, std::string* error) {
  std::error_code code;
  const uintmax_t size = fs::file_size(fs::u8path(path), code);
  if (code) {
    *error = path + ": " + code.message();
    return std::numeric_limits<uint64_t>::max();
  }
  return size;
}

// The most bytes an archive of these files can take: every chunk stored at
// zlib's bound, plus names, counts, the signature block and the digest.
uint64_t ArchiveSizeBound(const std::vector<PayloadFile>& files, uint64_t scriptSize) {
  const uint64_t chunk = DefaultArchiveChunkSize;
  uint64_t total = ArchiveHeaderSize + 4 + 64 * 1024 + 4 + 4 + 20;  // end marker, block, length, tag, digest
  auto entry = [&](uint64_t nameLength, uint64_t size) {
    const uint64_t chunks = (size + chunk - 1) / chunk;
    total += 8 + nameLength + chunks * (8 + compressBound(static_cast<uLong>(chunk)));
  };
  for (const PayloadFile& file : files) entry(file.entryName.size(), file.size);
  entry(std::string(InstallScriptEntry).size(), scriptSize);
  return total;
}

// The setup program with the archive attached as "IBND", streamed.
bool AttachArchive(const std::string& setupPath, const std::string& archivePath, uint8_t key,
                   const std::string& outPath, const BuildProgress& progress, std::string* error) {
  const uint64_t archiveSize = FileSize(archivePath, error);
  if (archiveSize == std::numeric_limits<uint64_t>::max()) return false;
  return ReplaceFile(
      outPath,
      [&](std::ostream& out, std::string* fillError) {
        std::ifstream setup(fs::u8path(setupPath), std::ios::binary);
        std::ifstream archive(fs::u8path(archivePath), std::ios::binary);
        if (!setup || !archive) {
          *fillError = (setup ? archivePath : setupPath) + ": cannot open for reading";
          return false;
        }
        if (setup.peek() != std::ifstream::traits_type::eof()) out << setup.rdbuf();
        if (setup.bad()) {
          *fillError = setupPath + ": read error";
          return false;
        }
        return WriteStreamedAttachmentRecord(
            out, archive, archiveSize, InnerArchiveTag, key,
            [&](uint64_t done, uint64_t total) {
              if (progress) progress(BuildPhase::Attach, done, total);
            },
            fillError);
      },
      FileAccess::KeepTarget, error);
}

}  // namespace

bool ListPayload(const std::string& dir, std::vector<PayloadFile>* files, std::string* error) {
  std::error_code code;
  const fs::path root = fs::u8path(dir);
  if (!fs::is_directory(root, code)) {
    *error = dir + ": not a directory";
    return false;
  }
  fs::recursive_directory_iterator it(root, code), end;
  for (; !code && it != end; it.increment(code)) {
    if (!it->is_regular_file(code)) continue;
    PayloadFile file;
    file.path = it->path().u8string();
    file.entryName = fs::relative(it->path(), root, code).u8string();
    std::replace(file.entryName.begin(), file.entryName.end(), '/', '\\');
    file.size = it->file_size(code);
    if (code) break;
    files->push_back(std::move(file));
  }
  if (code) {
    *error = dir + ": " + code.message();
    return false;
  }
  std::sort(files->begin(), files->end(),
            [](const PayloadFile& a, const PayloadFile& b) { return a.entryName < b.entryName; });
  return true;
}

bool BuildInstaller(const BuildRequest& request, const KeyDirectory& keys, const BuildProgress& progress,
                    BuildSummary* summary, std::string* error) {
  std::vector<PayloadFile> payload;
  if (!ListPayload(request.payloadDir, &payload, error)) return false;
  std::string script;
  if (!ReadFileBytes(request.scriptPath, &script, error)) return false;

  std::set<std::string> names;
  for (const PayloadFile& file : payload) {
    if (file.entryName == InstallScriptEntry) {
      *error = request.payloadDir + ": holds a file named " + InstallScriptEntry +
               ", the name the script itself takes";
      return false;
    }
    names.insert(file.entryName);
    summary->payloadBytes += file.size;
  }
  summary->entries = static_cast<uint32_t>(payload.size());
  if (payload.size() + 1 > MaxArchiveEntries) {
    *error = "the payload holds " + std::to_string(payload.size()) + " files; an archive takes at most " +
             std::to_string(MaxArchiveEntries - 1) + " besides the script";
    return false;
  }
  summary->findings = CheckInstallScript(script, request.runType, names);
  for (const ScriptFinding& finding : summary->findings) {
    if (finding.error || request.strict) {
      *error = request.scriptPath + ": the script has " + (finding.error ? "errors" : "warnings (--strict)");
      return false;
    }
  }

  // The attachment area is addressed with signed 32-bit positions: refuse
  // up front what cannot fit, rather than after minutes of compression.
  const uint64_t setupSize = FileSize(request.setupPath, error);
  const uint64_t stubSize = FileSize(request.stubPath, error);
  if (setupSize == std::numeric_limits<uint64_t>::max() || stubSize == std::numeric_limits<uint64_t>::max()) {
    return false;
  }
  const uint64_t bound = stubSize + 64 * 1024 + setupSize + ArchiveSizeBound(payload, script.size()) + 4096;
  if (bound > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    *error = "the installer could reach " + std::to_string(bound >> 20) +
             " MiB; its attachments must end within 2 GiB, which the format cannot pass";
    return false;
  }

  {
    // The setup program's own signature goes behind its attachments; one
    // that already carries a certificate table cannot take them.
    platform::File setup;
    if (!setup.Open(Utf8ToWide(request.setupPath), platform::OpenMode::SharedRead)) {
      *error = request.setupPath + ": cannot open for reading";
      return false;
    }
    if (setupSize < 0xFFFFFFFF && CertificateTailSize(setup, static_cast<uint32_t>(setupSize)) != 0) {
      *error = request.setupPath +
               ": carries a certificate table; give build the setup program before it is signed with a "
               "certificate (sign the finished installer instead)";
      return false;
    }
  }

  TemporaryFiles temporary;
  const std::string archivePath = temporary.Beside(request.outPath);
  const std::string setupPath = temporary.Beside(request.outPath);
  const std::string stubPath = temporary.Beside(request.outPath);

  std::vector<ArchiveInput> inputs;
  inputs.push_back({InstallScriptEntry, request.scriptPath});
  for (const PayloadFile& file : payload) inputs.push_back({file.entryName, file.path});
  ArchiveWriteOptions options;
  uint64_t archived = 0;
  const uint64_t toArchive = summary->payloadBytes + script.size();
  options.progress = [&](uint64_t bytes) {
    archived += bytes;
    if (progress) progress(BuildPhase::Archive, archived, toArchive);
  };
  if (!WriteArchive(archivePath, inputs, keys, options, nullptr, error)) return false;
  summary->archiveBytes = FileSize(archivePath, error);

  if (!AttachArchive(request.setupPath, archivePath, keys.attachmentKey, setupPath, progress, error)) {
    return false;
  }
  if (!AppendImageSignature(setupPath, keys, error)) return false;
  if (!StampStubKeys(request.stubPath, keys, stubPath, error)) return false;

  SealRequest seal;
  seal.stubPath = stubPath;
  seal.runType = request.runType;
  seal.loadPath = setupPath;
  seal.outPath = request.outPath;
  seal.signingWay = request.headerNeutral ? SignedBytesWay::HeaderNeutral : SignedBytesWay::Plain;
  if (!SealInstaller(
          seal, keys,
          [&](uint64_t done, uint64_t total) {
            if (progress) progress(BuildPhase::Seal, done, total);
          },
          error)) {
    return false;
  }
  summary->installerBytes = FileSize(request.outPath, error);
  return true;
}

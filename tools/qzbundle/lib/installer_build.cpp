#include "installer_build.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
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

// The size of the file at `path`; nothing, with *error, when it cannot be told.
std::optional<uint64_t> FileSize(const std::string& path, std::string* error) {
  std::error_code code;
  const uintmax_t size = fs::file_size(fs::u8path(path), code);
  if (code) {
    *error = path + ": " + code.message();
    return std::nullopt;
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
  const std::optional<uint64_t> archiveSize = FileSize(archivePath, error);
  if (!archiveSize) return false;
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
            out, archive, *archiveSize, InnerArchiveTag, key,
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

namespace {

// One build under way: what was asked, with which keys, whom to tell of the
// progress, and what it has read and done so far.
struct BuildJob {
  const BuildRequest& request;
  const KeyDirectory& keys;
  const BuildProgress& progress;
  BuildSummary* summary;
  std::vector<PayloadFile> payload;
  std::string script;
};

// Reads the payload and the script and checks them: no payload file takes
// the script's entry name, the entries fit an archive, and the script (its
// findings go to the summary) has no errors, nor warnings with --strict.
bool ReadBuildInputs(BuildJob& job, std::string* error) {
  const BuildRequest& request = job.request;
  if (!ListPayload(request.payloadDir, &job.payload, error)) return false;
  if (!ReadFileBytes(request.scriptPath, &job.script, error)) return false;

  std::set<std::string> names;
  for (const PayloadFile& file : job.payload) {
    if (file.entryName == InstallScriptEntry) {
      *error = request.payloadDir + ": holds a file named " + InstallScriptEntry +
               ", the name the script itself takes";
      return false;
    }
    names.insert(file.entryName);
    job.summary->payloadBytes += file.size;
  }
  job.summary->entries = static_cast<uint32_t>(job.payload.size());
  if (job.payload.size() + 1 > MaxArchiveEntries) {
    *error = "the payload holds " + std::to_string(job.payload.size()) + " files; an archive takes at most " +
             std::to_string(MaxArchiveEntries - 1) + " besides the script";
    return false;
  }
  job.summary->findings = CheckInstallScript(job.script, request.runType, names);
  for (const ScriptFinding& finding : job.summary->findings) {
    if (finding.error || request.strict) {
      *error = request.scriptPath + ": the script has " + (finding.error ? "errors" : "warnings (--strict)");
      return false;
    }
  }
  return true;
}

// The attachment area is addressed with signed 32-bit positions: refuses up
// front what cannot fit, rather than after minutes of compression. The setup
// program's own signature goes behind its attachments, so one that already
// carries a certificate table cannot take them.
bool CheckInstallerCanBeBuilt(const BuildJob& job, std::string* error) {
  const BuildRequest& request = job.request;
  const std::optional<uint64_t> setupSize = FileSize(request.setupPath, error);
  const std::optional<uint64_t> stubSize = FileSize(request.stubPath, error);
  if (!setupSize || !stubSize) return false;
  const uint64_t bound =
      *stubSize + 64 * 1024 + *setupSize + ArchiveSizeBound(job.payload, job.script.size()) + 4096;
  if (bound > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    *error = "the installer could reach " + std::to_string(bound >> 20) +
             " MiB; its attachments must end within 2 GiB, which the format cannot pass";
    return false;
  }

  platform::File setup;
  if (!setup.Open(Utf8ToWide(request.setupPath), platform::OpenMode::SharedRead)) {
    *error = request.setupPath + ": cannot open for reading";
    return false;
  }
  if (*setupSize < 0xFFFFFFFF && CertificateTailSize(setup, static_cast<uint32_t>(*setupSize)) != 0) {
    *error = request.setupPath +
             ": carries a certificate table; give build the setup program before it is signed with a "
             "certificate (sign the finished installer instead)";
    return false;
  }
  return true;
}

// Writes the inner archive of the script and the payload to `archivePath`.
bool WriteBuildArchive(BuildJob& job, const std::string& archivePath, std::string* error) {
  std::vector<ArchiveInput> inputs;
  inputs.push_back({InstallScriptEntry, job.request.scriptPath});
  for (const PayloadFile& file : job.payload) inputs.push_back({file.entryName, file.path});
  ArchiveWriteOptions options;
  uint64_t archived = 0;
  const uint64_t toArchive = job.summary->payloadBytes + job.script.size();
  options.progress = [&](uint64_t bytes) {
    archived += bytes;
    if (job.progress) job.progress(BuildPhase::Archive, archived, toArchive);
  };
  if (!WriteArchive(archivePath, inputs, job.keys, options, nullptr, error)) return false;
  job.summary->archiveBytes = FileSize(archivePath, error).value_or(0);  // only the summary line shows it
  return true;
}

// Seals the stamped stub with the signed setup program into the installer.
bool SealBuiltInstaller(const BuildJob& job, const std::string& stubPath, const std::string& setupPath,
                        std::string* error) {
  SealRequest seal;
  seal.stubPath = stubPath;
  seal.runType = job.request.runType;
  seal.loadPath = setupPath;
  seal.outPath = job.request.outPath;
  seal.signingWay = job.request.headerNeutral ? SignedBytesWay::HeaderNeutral : SignedBytesWay::Plain;
  return SealInstaller(
      seal, job.keys,
      [&job](uint64_t done, uint64_t total) {
        if (job.progress) job.progress(BuildPhase::Seal, done, total);
      },
      error);
}

}  // namespace

bool BuildInstaller(const BuildRequest& request, const KeyDirectory& keys, const BuildProgress& progress,
                    BuildSummary* summary, std::string* error) {
  BuildJob job{request, keys, progress, summary, {}, {}};
  if (!ReadBuildInputs(job, error) || !CheckInstallerCanBeBuilt(job, error)) return false;

  // The files made on the way, beside the installer; removed whatever happens.
  const TemporaryFile archive = TemporaryFile::Beside(fs::u8path(request.outPath));
  const TemporaryFile setup = TemporaryFile::Beside(fs::u8path(request.outPath));
  const TemporaryFile stub = TemporaryFile::Beside(fs::u8path(request.outPath));
  if (!WriteBuildArchive(job, archive.Utf8Path(), error) ||
      !AttachArchive(request.setupPath, archive.Utf8Path(), keys.attachmentKey, setup.Utf8Path(), progress,
                     error) ||
      !AppendImageSignature(setup.Utf8Path(), keys, error) ||
      !StampStubKeys(request.stubPath, keys, stub.Utf8Path(), error) ||
      !SealBuiltInstaller(job, stub.Utf8Path(), setup.Utf8Path(), error)) {
    return false;
  }
  summary->installerBytes = FileSize(request.outPath, error).value_or(0);  // only the summary line shows it
  return true;
}

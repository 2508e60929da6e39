// The inner archive reader on any file: OpenArchive without verification,
// with the signature required (as the stub opens it, development keys), and
// with it optional; then, for every entry (from the directory and from a
// scan) and a few names that are not there: FindEntry, ReadEntryLine to the
// end, ReadEntry in blocks, CloseEntry, 33 entries open at once, and
// ExtractEntry into a scratch directory. A failed extraction leaves nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "format/archive_format.h"
#include "fuzz_support.h"
#include "launcher/built_in_keys.h"

namespace {

// Chunks the unverified modes may claim: small, so that a run stays fast
// and an archive of a few KiB cannot expand into gigabytes on disk.
constexpr uint32_t UnverifiedMaxChunk = 64 * 1024;
constexpr size_t MaxNamesPerRun = 300;

std::string archiveDirectory;
std::string archivePath;
std::string extractDirectory;

void ReadEntryEveryWay(ArchiveReader& reader, const std::string& name) {
  if (ArchiveEntry* entry = reader.FindEntry(name)) {
    char line[2048];
    uint64_t got = 0;
    while (reader.ReadEntryLine(entry, line, sizeof line) != nullptr) {
      got += std::string(line).size();
      if (got > entry->totalSize) std::abort();
    }
    reader.CloseEntry(entry);
  }
  if (ArchiveEntry* entry = reader.FindEntry(name)) {
    uint8_t block[4096];
    uint64_t got = 0;
    for (size_t itemSize : {size_t{1}, size_t{7}, size_t{4096}}) {
      const size_t items = reader.ReadEntry(entry, block, itemSize, sizeof block / itemSize);
      got += uint64_t(items) * itemSize;
    }
    if (got > entry->totalSize) std::abort();
    // Backwards from the end, chunk by chunk, through the cache.
    for (size_t i = entry->chunkStart.size(); i-- > 0;) {
      entry->offset = entry->chunkStart[i];
      reader.ReadEntry(entry, block, 1, 1);
    }
    uint8_t small[3];
    reader.ReadEntryLine(entry, reinterpret_cast<char*>(small), 1);
    reader.ReadEntryLine(entry, reinterpret_cast<char*>(small), sizeof small);
    reader.CloseEntry(entry);
  }
}

void Exercise(ArchiveReader& reader) {
  std::set<std::string> names;
  for (const DirectoryRecord& record : reader.Directory()) names.insert(record.name);
  reader.Rewind();
  for (size_t i = 0; i < MaxNamesPerRun; ++i) {
    auto next = reader.NextEntryName();
    if (!next) break;
    names.insert(*next);
    if (!reader.SkipEntry()) break;
  }
  if (names.size() > MaxNamesPerRun) std::abort();
  const std::string someEntry = names.empty() ? std::string(InstallScriptEntry) : *names.rbegin();
  names.insert(InstallScriptEntry);
  names.insert("");
  names.insert("absent");

  for (const std::string& name : names) ReadEntryEveryWay(reader, name);

  // The reader has room for 32 open entries; the 33rd is refused. (Through
  // the directory only: without one, each would scan the whole archive.)
  std::vector<ArchiveEntry*> open;
  for (int i = 0; i < 33 && !reader.Directory().empty(); ++i) {
    if (ArchiveEntry* entry = reader.FindEntry(someEntry)) open.push_back(entry);
  }
  if (open.size() > MaxOpenArchiveEntries) std::abort();
  for (ArchiveEntry* entry : open) reader.CloseEntry(entry);

  for (const std::string& name : names) {
    const std::string destination = extractDirectory + "/entry.out";
    if (reader.ExtractEntry(fuzz::Wide(destination), name)) {
      fuzz::RequireOnly(extractDirectory, {"entry.out"}, "after a successful ExtractEntry");
      fuzz::EmptyDirectory(extractDirectory);
    } else {
      fuzz::RequireOnly(extractDirectory, {}, "after a failed ExtractEntry");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InitializeHarness();
  archiveDirectory = fuzz::ScratchSubdirectory("archive");
  archivePath = archiveDirectory + "/ibnd";
  extractDirectory = fuzz::ScratchSubdirectory("entries");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::WriteFile(archivePath, data, size);
  const WideString path = fuzz::Wide(archivePath);

  enum class Mode { Unverified, SignatureRequired, SignatureOptional };
  for (Mode mode : {Mode::Unverified, Mode::SignatureRequired, Mode::SignatureOptional}) {
    ArchiveReader reader(BuiltInArchiveKeys());
    reader.SetGoal(InstallArchiveGoal);
    reader.SetMaxChunk(mode == Mode::SignatureRequired ? StubArchiveMaxChunk : UnverifiedMaxChunk);
    reader.SetSignatureRequired(mode != Mode::SignatureOptional);
    if (reader.OpenArchive(path, mode == Mode::Unverified)) {
      if (reader.Directory().size() > MaxArchiveEntries) std::abort();
      Exercise(reader);
      reader.Close();
    }
    fuzz::RequireOnly(extractDirectory, {}, "after the archive was closed");
  }
  fuzz::RequireOnly(archiveDirectory, {"ibnd"}, "beside the archive");
  fuzz::ClearDebugLog();
  return 0;
}

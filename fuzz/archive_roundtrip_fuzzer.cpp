// Writer to reader: the input is decoded into a chunk size and a few entries
// (names and contents), qzbundle's WriteArchive writes a signed archive of
// them with the development keys, and the stub's ArchiveReader opens it as
// the install worker does (goal "IBND", maxChunk 25 MiB, signature
// required). The harness aborts when the archive does not verify, when the
// directory differs from what was written, or when any entry's bytes, read
// with ReadEntry or extracted with ExtractEntry, differ from its content.
//
// Input layout (whatever is missing reads as zero bytes):
//   2 bytes   chunk size: 1 + (little-endian value % 4096), raised when the
//             archive would otherwise hold more than MaxChunksPerRun chunks
//   1 byte    entry count: value % 6
//   per entry:
//     1 byte    name length: 1 + value % 255
//     n bytes   name (a repeated name gets numbers appended)
//     2 bytes   content length: little-endian value % (MaxContent + 1)
//     1 byte    seed length k
//     k bytes   content seed, repeated to fill the content length (the
//               entry's number when the seed is empty)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive_writer.h"
#include "format/archive_format.h"
#include "fuzz_support.h"
#include "key_directory.h"
#include "launcher/built_in_keys.h"

namespace {

constexpr uint32_t MaxEntries = 5;
constexpr uint32_t MaxContent = 16384;
constexpr uint64_t MaxChunksPerRun = 256;

KeyDirectory keys;
std::string inputDirectory;
std::string archiveDirectory;
std::string extractDirectory;

struct RoundTripEntry {
  std::string name;
  std::string content;
};

// Reads the input front to back; past its end every byte is zero.
class InputCursor {
 public:
  InputCursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t Le16() { return uint32_t(Byte()) | uint32_t(Byte()) << 8; }
  std::string Take(size_t count) {
    const size_t n = std::min(count, size_ - at_);
    std::string bytes(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return bytes;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

uint32_t DecodeInput(const uint8_t* data, size_t size, std::vector<RoundTripEntry>* entries) {
  InputCursor input(data, size);
  uint32_t chunkSize = 1 + input.Le16() % 4096;
  const uint32_t count = input.Byte() % (MaxEntries + 1);
  std::set<std::string> names;
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    RoundTripEntry entry;
    entry.name = input.Take(1 + input.Byte() % MaxArchiveNameLength);
    if (entry.name.empty()) entry.name = "entry";
    for (uint32_t n = 0; names.count(entry.name) != 0; ++n) {
      entry.name =
          entry.name.substr(0, MaxArchiveNameLength - 8) + "#" + std::to_string(i) + "." + std::to_string(n);
    }
    names.insert(entry.name);
    const uint32_t length = input.Le16() % (MaxContent + 1);
    std::string seed = input.Take(input.Byte());
    if (seed.empty()) seed = std::string(1, char('0' + i));
    entry.content.reserve(length);
    while (entry.content.size() < length) entry.content += seed.substr(0, length - entry.content.size());
    total += length;
    entries->push_back(std::move(entry));
  }
  // Keep a run fast: no more than MaxChunksPerRun chunks in all.
  if (total / chunkSize > MaxChunksPerRun) chunkSize = uint32_t(total / MaxChunksPerRun + 1);
  return chunkSize;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

[[noreturn]] void Fail(const std::string& what, const RoundTripEntry* entry = nullptr) {
  if (entry != nullptr) {
    std::fprintf(stderr, "ROUND TRIP: %s (entry %zu bytes long, name %zu bytes)\n", what.c_str(),
                 entry->content.size(), entry->name.size());
  } else {
    std::fprintf(stderr, "ROUND TRIP: %s\n", what.c_str());
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InitializeHarness();
  std::string error;
  if (!LoadKeyDirectory(STUB_SOURCE_DIR "/keys/dev", PrivateKeys::Required, &keys, &error)) {
    std::fprintf(stderr, "keys: %s\n", error.c_str());
    std::abort();
  }
  inputDirectory = fuzz::ScratchSubdirectory("inputs");
  archiveDirectory = fuzz::ScratchSubdirectory("archive");
  extractDirectory = fuzz::ScratchSubdirectory("entries");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<RoundTripEntry> entries;
  ArchiveWriteOptions options;
  options.chunkSize = DecodeInput(data, size, &entries);
  options.compressionThreads = 1;

  std::vector<ArchiveInput> inputs;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string path = inputDirectory + "/" + std::to_string(i);
    fuzz::WriteFile(path, reinterpret_cast<const uint8_t*>(entries[i].content.data()),
                    entries[i].content.size());
    inputs.push_back({entries[i].name, path});
  }
  const std::string archivePath = archiveDirectory + "/ibnd";
  std::vector<ArchiveEntrySummary> summary;
  std::string error;
  if (!WriteArchive(archivePath, inputs, keys, options, &summary, &error)) {
    std::fprintf(stderr, "WriteArchive: %s\n", error.c_str());
    std::abort();
  }

  ArchiveReader reader(BuiltInArchiveKeys());
  reader.SetGoal(InstallArchiveGoal);
  reader.SetMaxChunk(StubArchiveMaxChunk);
  reader.SetSignatureRequired(true);
  if (!reader.OpenArchive(fuzz::Wide(archivePath), false)) Fail("the archive does not verify");

  const std::vector<DirectoryRecord>& directory = reader.Directory();
  if (directory.size() != entries.size() || summary.size() != entries.size()) {
    Fail("the directory holds another count of entries");
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const RoundTripEntry& expected = entries[i];
    const uint64_t chunks = (expected.content.size() + options.chunkSize - 1) / options.chunkSize;
    if (directory[i].name != expected.name) Fail("directory name differs", &expected);
    if (directory[i].totalSize != expected.content.size()) Fail("directory size differs", &expected);
    if (directory[i].chunkCount != chunks || summary[i].chunks != chunks) {
      Fail("chunk count differs", &expected);
    }

    ArchiveEntry* entry = reader.FindEntry(expected.name);
    if (entry == nullptr) Fail("FindEntry finds nothing", &expected);
    std::string content(expected.content.size() + 1, '\0');
    const size_t got = reader.ReadEntry(entry, &content[0], 1, content.size());
    content.resize(got);
    if (content != expected.content) Fail("ReadEntry delivers other bytes", &expected);
    reader.CloseEntry(entry);

    const std::string destination = extractDirectory + "/entry.out";
    if (!reader.ExtractEntry(fuzz::Wide(destination), expected.name)) Fail("ExtractEntry fails", &expected);
    if (ReadWholeFile(destination) != expected.content) Fail("ExtractEntry writes other bytes", &expected);
    fuzz::EmptyDirectory(extractDirectory);
  }
  reader.Close();
  fuzz::EmptyDirectory(inputDirectory);
  fuzz::RequireOnly(archiveDirectory, {"ibnd"}, "beside the archive");
  fuzz::ClearDebugLog();
  return 0;
}

// Opens an inner archive the way the install worker does (goal "IBND",
// maxChunk 26,214,400, signature required), then extracts every entry in
// turn into OUTDIR/entry, checks its size and deletes it again, so that a
// script can measure the reader on large archives:
//   archive_probe FILE OUTDIR
// Prints one line per entry; exit code 0 when everything opened and extracted.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "launcher/built_in_keys.h"
#include "platform/platform.h"
#include "support/text_conversion.h"

int main() {
  const std::vector<WideString> args = platform::CommandLineArguments();
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: archive_probe FILE OUTDIR\n");
    return 2;
  }
  ArchiveReader reader(BuiltInArchiveKeys());
  reader.SetGoal("IBND");
  reader.SetMaxChunk(26214400);
  if (!reader.OpenArchive(args[1], false)) {
    std::fprintf(stderr, "archive_probe: %s did not open\n", WideToUtf8(args[1]).c_str());
    return 1;
  }
  const WideString destination = args[2] + platform::PathSeparator() + u"entry";
  // A copy: extraction does not change the directory, but be independent of it.
  const std::vector<DirectoryRecord> directory = reader.Directory();
  for (const DirectoryRecord& record : directory) {
    if (!reader.ExtractEntry(destination, record.name)) {
      std::fprintf(stderr, "archive_probe: %s did not extract\n", record.name.c_str());
      return 1;
    }
    platform::File extracted;
    const int64_t size = extracted.Open(destination, platform::OpenMode::StreamRead) ? extracted.Size() : -1;
    extracted.Close();
    platform::DeleteFileAt(destination);
    std::printf("%s %" PRId64 " bytes in %zu chunks\n", record.name.c_str(), size, size_t(record.chunkCount));
    if (size < 0 || uint64_t(size) != record.totalSize) {
      std::fprintf(stderr, "archive_probe: %s has %" PRId64 " bytes, expected %" PRIu64 "\n",
                   record.name.c_str(), size, record.totalSize);
      return 1;
    }
  }
  reader.Close();
  return 0;
}

/*
 * Builds the text listing and the verification checks for inner archives. `DescribeArchive` reads
 * the header and then leaves the file positioned at the first entry, so `DescribeEntries` must run
 * next. `DescribeEntries` unscrambles the entry list and skips over each chunk's packed bytes.
 * `DescribeTrailer` then reads the tail from the file's end, independently of where the list
 * stopped. Damaged parts end their section with a note rather than an error. `VerifyArchiveFile`
 * instead hands the file to `ArchiveReader`, the installer's reader, and turns its results into
 * one check per step.
 */
#include "archive_inspect.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "archive/archive_entry_list.h"
#include "archive/archive_header.h"
#include "archive/archive_reader.h"
#include "archive/archive_scrambler.h"
#include "archive/archive_signature_block.h"
#include "support/byte_cursor.h"
#include "format/archive_format.h"
#include "format/key_record_format.h"
#include "platform/platform.h"
#include "keys/key_constants.h"
#include "support/text_conversion.h"

namespace {

// Formats into a 1,024-byte buffer, so any line longer than 1,023 characters is cut off.
std::string Format(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

// Each byte becomes two lowercase hex digits, for example {0xab, 0x01} gives "ab01".
std::string Hex(const uint8_t* bytes, size_t size) {
  std::string text;
  for (size_t i = 0; i < size; ++i) text += Format("%02x", bytes[i]);
  return text;
}

void DescribeEntries(platform::File& file, const std::string& archiveKey, std::string* text) {
  ScrambledStream list;
  list.file = &file;
  list.tables =
      CutArchiveKey(reinterpret_cast<const uint8_t*>(archiveKey.data()), uint32_t(archiveKey.size()));
  *text += "entries:\n";
  // The loop ends only through one of the returns: the end marker, or a list cut short.
  for (int count = 0;; ++count) {
    // The offset before the entry's name is taken here, so messages point at the start of the
    // faulty entry.
    const int64_t at = file.Tell();
    std::string name;
    uint32_t nameLength = 0;
    switch (ReadEntryName(list, Hashing::Off, &name, &nameLength)) {
      case EntryNameRead::Name:
        break;
      case EntryNameRead::NoLength:
        *text += Format("  (list cut short at offset %" PRId64 ", no end marker)\n", at);
        return;
      case EntryNameRead::EndOfList:
        *text += Format(
            "  (%d entr%s; list ends at offset %" PRId64 " with name length %u%s)\n", count,
            count == 1 ? "y" : "ies", at, nameLength,
            nameLength == 0 ? ", the end marker" : "; not an end marker: another archive key? (--keys DIR)");
        return;
      case EntryNameRead::ShortName:
        *text += Format("  (entry at offset %" PRId64 " cut short)\n", at);
        return;
    }
    uint64_t size = 0;
    uint32_t largestPlain = 0, largestPacked = 0;
    // Each chunk's packed bytes are skipped without unscrambling, and its sizes are totalled. For
    // example, chunks of 100 and 50 plain bytes, packed into 60 and 40, give 150 bytes, largest
    // 100, 60 packed. Returning false when the bytes cannot be skipped stops the walk.
    const ChunkWalk walk =
        WalkChunkList(list, Hashing::Off, NoChunkLimit, [&](const ChunkDescriptor& chunk, uint32_t) {
          if (!list.Pass(chunk.packedSize, Hashing::Off, Unscrambling::Skip)) return false;
          size += chunk.plainSize;
          largestPlain = std::max(largestPlain, chunk.plainSize);
          largestPacked = std::max(largestPacked, chunk.packedSize);
          return true;
        });
    // `NoCount` means the entry's chunk count itself could not be read, so there is no chunk
    // position to report.
    if (walk.end == ChunkWalkEnd::NoCount) {
      *text += Format("  (entry at offset %" PRId64 " cut short)\n", at);
      return;
    }
    if (walk.end != ChunkWalkEnd::Complete) {
      *text += Format("  %s: cut short in chunk %u of %u\n", name.c_str(), walk.chunk, walk.chunkCount);
      return;
    }
    *text += Format("  %s: %" PRIu64 " bytes in %u chunk%s", name.c_str(), size, walk.chunkCount,
                    walk.chunkCount == 1 ? "" : "s");
    // An entry with zero chunks, from an empty input, has no largest chunk to show.
    if (walk.chunkCount > 0) {
      *text += Format(" (largest %u bytes, %u packed)", largestPlain, largestPacked);
    }
    *text += "\n";
  }
}

void DescribeKeyRecord(const uint8_t* record, int64_t size, std::string* text) {
  // The minimum size is the only bounds check before the fixed goal, expiry and key-length fields
  // are read.
  if (size < int64_t(KeyRecordMinimumSize)) {
    *text += Format("    key record of %" PRId64 " bytes: too short\n", size);
    return;
  }
  ByteCursor fields(record, uint64_t(size));
  const uint8_t* goalBytes = fields.Bytes(KeyRecordGoalLength);
  std::string goal;
  for (size_t i = 0; i < KeyRecordGoalLength; ++i) {
    // Bytes outside printable ASCII show as '?' so the quoted goal stays on one line.
    goal += goalBytes[i] >= 0x20 && goalBytes[i] < 0x7F ? char(goalBytes[i]) : '?';
  }
  const int32_t expiry = fields.I32();
  const int32_t keyLength = fields.I32();
  *text += Format("    key record: goal \"%s\", expiry %d, key %d bytes\n", goal.c_str(), expiry, keyLength);
}

void DescribeSignatureBlock(platform::File& file, int64_t size, const ArchiveTail& tail, std::string* text) {
  *text += Format("signature block: %d bytes at offset %" PRId64 "\n", tail.blockLength, tail.blockStart);
  if (!tail.BlockInRange()) {
    *text += "  (length out of range)\n";
    return;
  }
  FileRegion region;
  // The block must be read in full. A short read counts as unreadable, just like a failed read.
  if (!region.Read(file, uint64_t(size), uint64_t(tail.blockStart), size_t(tail.blockLength)) ||
      region.Size() != size_t(tail.blockLength)) {
    *text += "  (unreadable)\n";
    return;
  }
  const SignatureBlockFields block = DecodeSignatureBlock(region.Cursor());
  // The order is PKCS#1 signature, key record, PSS signature, key record, the same as the writer's
  // `MakeBlock`.
  const char* fieldNames[ArchiveSignatureFieldCount] = {"PKCS#1 v1.5 SHA-1 signature", "key record",
                                                        "RSA-PSS SHA-256 signature", "key record"};
  for (int field = 0; field < ArchiveSignatureFieldCount; ++field) {
    // `lengthsRead` counts the length prefixes that were decoded. The listing stops at the first
    // missing one.
    if (field >= block.lengthsRead) {
      *text += Format("  field %d: missing\n", field + 1);
      return;
    }
    *text += Format("  field %d (%s): %d bytes\n", field + 1, fieldNames[field], block.length[field]);
    if (block.field[field] == nullptr) {
      *text += "    (beyond the block)\n";
      return;
    }
    // Odd indices, the 2nd and 4th fields, are the key records.
    if (field % 2 == 1) DescribeKeyRecord(block.field[field], block.length[field], text);
  }
}

void DescribeTrailer(platform::File& file, int64_t size, std::string* text) {
  ArchiveTail tail;
  if (size < int64_t(ArchiveHeaderSize + ArchiveDigestSize)) {
    *text += "trailer: file too short\n";
    return;
  }
  if (!ReadArchiveTail(file, size, &tail)) {
    *text += "trailer: unreadable\n";
    return;
  }
  // A signed archive holds its length and tag behind the header.
  if (tail.signatureTag && size >= int64_t(ArchiveHeaderSize + ArchiveSignedTailSize)) {
    DescribeSignatureBlock(file, size, tail, text);
  } else {
    *text += "signature block: none (unsigned archive)\n";
  }
  *text += "digest (SHA-1 of the unscrambled entry list): " + Hex(tail.digest, ArchiveDigestSize) + "\n";
}

}  // namespace

bool IsArchiveFile(const std::string& path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  char magic[sizeof ArchiveMagic] = {};
  // False when the file cannot be opened or is shorter than the magic, since the read then fails.
  return in.read(magic, sizeof magic) && std::memcmp(magic, ArchiveMagic, sizeof magic) == 0;
}

bool DescribeArchive(const std::string& path, const std::string& archiveKey, std::string* text,
                     std::string* error) {
  platform::File file;
  if (!file.Open(Utf8ToWide(path), platform::OpenMode::StreamRead)) {
    *error = path + ": cannot open for reading";
    return false;
  }
  const int64_t size = file.Size();
  uint8_t header[ArchiveHeaderSize];
  text->clear();
  *text += Format("file: %s\nsize: %" PRId64 "\n", path.c_str(), size);
  // Reading the header leaves the file at the first entry, which is where `DescribeEntries`
  // starts.
  if (file.Read(header, sizeof header) != sizeof header) {
    *text += "header: cut short\n";
    // A truncated header is still a successful listing. False is only for a file that cannot be
    // opened.
    return true;
  }
  const ArchiveHeader fields = DecodeArchiveHeader(header);
  *text += Format("header: magic %.8s, version 0x%08x%s, format byte %u%s, values %u %u %u\n", fields.magic,
                  fields.version, fields.version == ArchiveVersion ? "" : " (WRONG)", fields.formatByte,
                  fields.formatByte == ArchiveFormatByte ? "" : " (WRONG)", fields.values[0],
                  fields.values[1], fields.values[2]);
  // The entries need a key of exactly `ArchiveKeyLength` bytes. Without one they are skipped, but
  // the trailer is still described.
  if (archiveKey.size() != ArchiveKeyLength) {
    *text += "entries: not listed (no archive key of 5,000 bytes)\n";
  } else {
    DescribeEntries(file, archiveKey, text);
  }
  DescribeTrailer(file, size, text);
  return true;
}

std::vector<VerificationCheck> VerifyArchiveFile(const std::string& path, const KeyDirectory& keys) {
  std::vector<VerificationCheck> checks;
  // Without both keys the reader could not check anything, so one failing check stands for all.
  if (keys.archiveKey.size() != ArchiveKeyLength || keys.rootPublicDer.empty()) {
    checks.push_back({false, "the key directory has no usable archive.key and root.pub.der"});
    return checks;
  }

  // The installer's reader, with the key directory's keys in place of the
  // ones this build carries.
  ArchiveReader reader(ArchiveKeys{keys.archiveKey, keys.rootPublicDer});
  reader.SetGoal(InstallArchiveGoal);
  reader.SetMaxChunk(StubArchiveMaxChunk);
  // The reader's own lines say why it refused the archive.
  std::string log;
  // The reader's lines are joined with " | " after trailing newlines are stripped. This puts its
  // reasons inside the single "archive opens" check.
  reader.SetLogSink([&log](std::string line) {
    while (!line.empty() && line.back() == '\n') line.pop_back();
    log += (log.empty() ? "" : " | ") + line;
  });
  const bool opened = reader.OpenArchive(Utf8ToWide(path), false);
  // The sink is cleared after opening, so the reads below add nothing to `log`.
  reader.SetLogSink(nullptr);
  checks.push_back({opened, std::string("archive opens: signature block, key record \"") +
                                InstallArchiveGoal + "\" and " + "entry list as the installer checks them [" +
                                log + "]"});
  if (!opened) return checks;

  // The install worker starts from this entry; without it (or with a wrong
  // archive key, which scrambles every name) the archive installs nothing.
  bool hasScript = false;
  // Names are compared exactly. With a wrong archive key no name matches, so this check fails.
  for (const DirectoryRecord& record : reader.Directory()) hasScript |= record.name == InstallScriptEntry;
  checks.push_back({hasScript, std::string("entry ") + InstallScriptEntry + ": present"});

  std::vector<char> buffer(1 << 20);
  for (const DirectoryRecord& record : reader.Directory()) {
    ArchiveEntry* entry = reader.FindEntry(record.name);
    uint64_t total = 0;
    bool complete = entry != nullptr;
    // Reads in 1 MiB pieces until the recorded size is reached. For example, 2.5 MiB takes three
    // reads. A read returning zero before then marks the entry incomplete.
    while (complete && total < record.totalSize) {
      const size_t got = reader.ReadEntry(entry, buffer.data(), 1, buffer.size());
      if (got == 0) complete = false;
      total += got;
    }
    // Closed whether or not reading finished, and skipped when the entry was not found.
    if (entry) reader.CloseEntry(entry);
    checks.push_back({complete, Format("entry %s: %" PRIu64 " bytes in %zu chunks decompress",
                                       record.name.c_str(), record.totalSize, size_t(record.chunkCount))});
  }
  return checks;
}

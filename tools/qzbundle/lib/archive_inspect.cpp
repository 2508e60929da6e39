#include "archive_inspect.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "archive/archive_reader.h"
#include "archive/archive_scrambler.h"
#include "container/byte_cursor.h"
#include "format/archive_format.h"
#include "format/key_record_format.h"
#include "platform/platform.h"
#include "keys/key_constants.h"
#include "support/debug_log.h"
#include "support/text_conversion.h"

namespace {

std::string Format(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

std::string Hex(const uint8_t* bytes, size_t size) {
  std::string text;
  for (size_t i = 0; i < size; ++i) text += Format("%02x", bytes[i]);
  return text;
}

// Reads the scrambled entry list from offset 25 on, unscrambling as it goes.
struct ListReader {
  platform::File& file;
  ArchiveKeyTables tables;
  UnscrambleState state;
  std::vector<uint8_t> scratch = std::vector<uint8_t>(64 * 1024);

  bool Read(void* buffer, size_t size) {
    if (file.Read(buffer, size) != size) return false;
    ScrambleArchiveBytes(tables, &state, static_cast<uint8_t*>(buffer), size);
    return true;
  }
  bool ReadU32(uint32_t* value) {
    uint8_t bytes[4];
    if (!Read(bytes, 4)) return false;
    *value = ByteCursor(bytes).U32();
    return true;
  }
  bool Skip(uint64_t size) {
    while (size > 0) {
      const size_t piece = size_t(std::min<uint64_t>(size, scratch.size()));
      if (file.Read(scratch.data(), piece) != piece) return false;
      AdvanceUnscrambleState(tables, &state, scratch.data(), piece);
      size -= piece;
    }
    return true;
  }
};

void DescribeEntries(platform::File& file, const std::string& archiveKey, std::string* text) {
  ListReader list{file, CutArchiveKey(reinterpret_cast<const uint8_t*>(archiveKey.data()),
                                      uint32_t(archiveKey.size())),
                  UnscrambleState()};
  *text += "entries:\n";
  for (int count = 0;; ++count) {
    const int64_t at = file.Tell();
    uint32_t nameLength = 0;
    if (!list.ReadU32(&nameLength)) {
      *text += Format("  (list cut short at offset %" PRId64 ", no end marker)\n", at);
      return;
    }
    if (nameLength == 0 || nameLength > MaxArchiveNameLength) {
      *text += Format("  (%d entr%s; list ends at offset %" PRId64 " with name length %u%s)\n",
                      count, count == 1 ? "y" : "ies", at, nameLength,
                      nameLength == 0 ? ", the end marker"
                                      : "; not an end marker: another archive key? (--keys DIR)");
      return;
    }
    std::string name(nameLength, '\0');
    uint32_t chunkCount = 0;
    if (!list.Read(&name[0], nameLength) || !list.ReadU32(&chunkCount)) {
      *text += Format("  (entry at offset %" PRId64 " cut short)\n", at);
      return;
    }
    uint64_t size = 0;
    uint32_t largestPlain = 0, largestPacked = 0;
    for (uint32_t i = 0; i < chunkCount; ++i) {
      uint32_t packedSize = 0, plainSize = 0;
      if (!list.ReadU32(&packedSize) || !list.ReadU32(&plainSize) || !list.Skip(packedSize)) {
        *text += Format("  %s: cut short in chunk %u of %u\n", name.c_str(), i, chunkCount);
        return;
      }
      size += plainSize;
      largestPlain = std::max(largestPlain, plainSize);
      largestPacked = std::max(largestPacked, packedSize);
    }
    *text += Format("  %s: %" PRIu64 " bytes in %u chunk%s", name.c_str(), size, chunkCount,
                    chunkCount == 1 ? "" : "s");
    if (chunkCount > 0) {
      *text += Format(" (largest %u bytes, %u packed)", largestPlain, largestPacked);
    }
    *text += "\n";
  }
}

void DescribeKeyRecord(const uint8_t* record, int64_t size, std::string* text) {
  if (size < int64_t(KeyRecordMinimumSize)) {
    *text += Format("    key record of %" PRId64 " bytes: too short\n", size);
    return;
  }
  ByteCursor fields(record, uint64_t(size));
  const uint8_t* goalBytes = fields.Bytes(KeyRecordGoalLength);
  std::string goal;
  for (size_t i = 0; i < KeyRecordGoalLength; ++i) {
    goal += goalBytes[i] >= 0x20 && goalBytes[i] < 0x7F ? char(goalBytes[i]) : '?';
  }
  const int32_t expiry = fields.I32();
  const int32_t keyLength = fields.I32();
  *text += Format("    key record: goal \"%s\", expiry %d, key %d bytes\n", goal.c_str(), expiry,
                  keyLength);
}

void DescribeTrailer(platform::File& file, int64_t size, std::string* text) {
  uint8_t tail[ArchiveSignedTailSize];
  // Room for the length and the tag behind the header, or only for the digest.
  const bool hasLength = size >= int64_t(ArchiveHeaderSize + ArchiveSignedTailSize);
  const size_t tailSize = hasLength ? ArchiveSignedTailSize : ArchiveDigestSize;
  if (size < int64_t(ArchiveHeaderSize + ArchiveDigestSize) ||
      !file.Seek(size - int64_t(tailSize), platform::SeekFrom::Begin)) {
    *text += "trailer: file too short\n";
    return;
  }
  if (file.Read(tail, tailSize) != tailSize) {
    *text += "trailer: unreadable\n";
    return;
  }
  const uint8_t* digest = tail + tailSize - ArchiveDigestSize;
  if (!hasLength || std::memcmp(tail + 4, ArchiveSignatureMagic, sizeof ArchiveSignatureMagic) != 0) {
    *text += "signature block: none (unsigned archive)\n";
  } else {
    const int32_t blockLength = ByteCursor(tail).I32();
    const int64_t blockStart = size - int64_t(ArchiveSignedTailSize) - int64_t(blockLength);
    *text += Format("signature block: %d bytes at offset %" PRId64 "\n", blockLength, blockStart);
    if (blockLength < 0 || blockLength > MaxArchiveSignatureBlock ||
        blockStart < int64_t(ArchiveHeaderSize)) {
      *text += "  (length out of range)\n";
    } else {
      std::vector<uint8_t> block(size_t(blockLength) + 1);
      if (!file.Seek(blockStart, platform::SeekFrom::Begin) ||
          file.Read(block.data(), size_t(blockLength)) != size_t(blockLength)) {
        *text += "  (unreadable)\n";
      } else {
        const char* fieldNames[] = {"PKCS#1 v1.5 SHA-1 signature", "key record",
                                    "RSA-PSS SHA-256 signature", "key record"};
        int64_t at = 0;
        for (int field = 0; field < ArchiveSignatureBlockFields; ++field) {
          if (at + 4 > blockLength) {
            *text += Format("  field %d: missing\n", field + 1);
            break;
          }
          const int32_t length = ByteCursor(block.data() + at, 4).I32();
          *text += Format("  field %d (%s): %d bytes\n", field + 1, fieldNames[field], length);
          if (length < 0 || at + 4 + length > blockLength) {
            *text += "    (beyond the block)\n";
            break;
          }
          if (field % 2 == 1) DescribeKeyRecord(block.data() + at + 4, length, text);
          at += 4 + int64_t(length);
        }
      }
    }
  }
  *text += "digest (SHA-1 of the unscrambled entry list): " + Hex(digest, ArchiveDigestSize) + "\n";
}

}  // namespace

bool IsArchiveFile(const std::string& path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  char magic[sizeof ArchiveMagic] = {};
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
  if (file.Read(header, sizeof header) != sizeof header) {
    *text += "header: cut short\n";
    return true;
  }
  ByteCursor fields(header);
  const uint8_t* magic = fields.Bytes(sizeof ArchiveMagic);
  const uint32_t version = fields.U32();
  const uint8_t format = fields.U8();
  uint32_t values[ArchiveHeaderValueCount];
  for (uint32_t& value : values) value = fields.U32();
  *text += Format("header: magic %.8s, version 0x%08x%s, format byte %u%s, values %u %u %u\n",
                  reinterpret_cast<const char*>(magic), version,
                  version == ArchiveVersion ? "" : " (WRONG)", format,
                  format == ArchiveFormatByte ? "" : " (WRONG)", values[0], values[1], values[2]);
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
  if (keys.archiveKey.size() != ArchiveKeyLength || keys.rootPublicDer.empty()) {
    checks.push_back({false, "the key directory has no usable archive.key and root.pub.der"});
    return checks;
  }

  // The installer's reader, with the key directory's keys in place of the
  // ones this build carries.
  ArchiveReader reader(ArchiveKeys{keys.archiveKey, keys.rootPublicDer});
  reader.SetGoal(InstallArchiveGoal);
  reader.SetMaxChunk(StubArchiveMaxChunk);
  bool opened = false;
  std::string log;
  {
    DebugLogCapture capture;
    opened = reader.OpenArchive(Utf8ToWide(path), false);
    for (std::string line : capture.Lines()) {
      while (!line.empty() && line.back() == '\n') line.pop_back();
      log += (log.empty() ? "" : " | ") + line;
    }
  }
  checks.push_back({opened, std::string("archive opens: signature block, key record \"") +
                                InstallArchiveGoal + "\" and " +
                                "entry list as the installer checks them [" + log + "]"});
  if (!opened) return checks;

  // The install worker starts from this entry; without it (or with a wrong
  // archive key, which scrambles every name) the archive installs nothing.
  bool hasScript = false;
  for (const DirectoryRecord& record : reader.Directory()) hasScript |= record.name == InstallScriptEntry;
  checks.push_back({hasScript, std::string("entry ") + InstallScriptEntry + ": present"});

  std::vector<char> buffer(1 << 20);
  for (const DirectoryRecord& record : reader.Directory()) {
    ArchiveEntry* entry = reader.FindEntry(record.name);
    uint64_t total = 0;
    bool complete = entry != nullptr;
    while (complete && total < record.totalSize) {
      const size_t got = reader.ReadEntry(entry, buffer.data(), 1, buffer.size());
      if (got == 0) complete = false;
      total += got;
    }
    if (entry) reader.CloseEntry(entry);
    checks.push_back({complete, Format("entry %s: %" PRIu64 " bytes in %zu chunks decompress",
                                       record.name.c_str(), record.totalSize,
                                       record.chunks.size())});
  }
  return checks;
}

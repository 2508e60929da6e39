/*
 * Tests ArchiveReader on archives written through the test fixture: signed and unsigned round
 * trips, line reading, the chunk cache, the open-entry limit, damaged headers and chunks, and how
 * much of the entry list extraction reads. Each test writes into a TempDir, builds a reader with
 * the development keys, and calls Configure before OpenArchive. DebugLogCapture collects the
 * reader's log lines so the exact messages can be compared. OpenArchive's second argument skips
 * verification, and then Directory stays empty and lookups scan the list by name.
 */
#include "archive/archive_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/archive_fixture.h"
#include "common/test_files.h"
#include "support/debug_log.h"

namespace {

using Lines = std::vector<std::string>;

// Content that does not compress to nothing and differs at every offset.
std::string Pattern(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  // The seed is mixed first so nearby seeds start far apart; each step is a linear congruential
  // update whose top byte is kept, since its low bits repeat quickly.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = char(x >> 24);
  }
  return bytes;
}

std::string ReadAll(ArchiveReader* reader, ArchiveEntry* entry) {
  // Sized from totalSize so a single ReadEntry with item size 1 fetches the whole entry; an empty
  // entry skips the read.
  std::string content(size_t(entry->totalSize), '\0');
  if (!content.empty()) {
    EXPECT_EQ(content.size(), reader->ReadEntry(entry, &content[0], 1, content.size()));
  }
  return content;
}

// Must run before OpenArchive, which checks the goal and, when required, the signature.
void Configure(ArchiveReader* reader, bool signatureRequired = true) {
  reader->SetGoal("IBND");
  reader->SetSignatureRequired(signatureRequired);
}

// 250 + 1 + 4 = 255 bytes, with a backslash inside the name.
const std::string LongName = std::string(250, 'n') + "\\last";  // 255 bytes

std::vector<TestEntry> RoundTripEntries() {
  return {
      {"install_script", "gui\tsetup.exe\r\nall\tdata\\a.bin\r\n"},
      {"empty", ""},
      {"one", "x"},
      {"data\\many.bin", Pattern(10500, 1)},  // 11 chunks of at most 1,000 bytes
      {LongName, Pattern(1000, 2)},           // exactly one chunk
  };
}

TEST(ArchiveReader, RoundTripThroughTheWriter) {
  for (const bool sign : {true, false}) {
    SCOPED_TRACE(sign ? "signed" : "unsigned");
    TempDir dir;
    ArchiveWriteOptions options;
    options.sign = sign;
    // With 1000-byte chunks the expected chunkCount is the size rounded up: 10500 gives 11, 1000
    // gives 1, 0 gives (0 + 999) / 1000 = 0.
    options.chunkSize = 1000;
    const std::vector<TestEntry> entries = RoundTripEntries();
    const WideString path = WriteTestArchive(dir, "ibnd", entries, options);

    ArchiveReader reader(DevArchiveKeys());
    Configure(&reader, sign);
    DebugLogCapture capture;
    ASSERT_TRUE(reader.OpenArchive(path, false));
    // The unsigned run logs a warning in place of reading the signature and has no "Junk read
    // done" line.
    const Lines expected = sign ? Lines{"Validating checksum", "Going to read signature",
                                        "Going to read checksum", "Iterate done", "Junk read done"}
                                : Lines{"Validating checksum", "Warning: Bundle is not digitally signed.",
                                        "Going to read checksum", "Iterate done"};
    EXPECT_EQ(expected, capture.Lines());

    ASSERT_EQ(entries.size(), reader.Directory().size());
    for (size_t i = 0; i < entries.size(); ++i) {
      SCOPED_TRACE(entries[i].name.substr(0, 20));
      EXPECT_EQ(entries[i].name, reader.Directory()[i].name);
      EXPECT_EQ(entries[i].content.size(), reader.Directory()[i].totalSize);
      EXPECT_EQ((entries[i].content.size() + 999) / 1000, reader.Directory()[i].chunkCount);

      ArchiveEntry* entry = reader.FindEntry(entries[i].name);
      ASSERT_NE(nullptr, entry);
      EXPECT_EQ(entries[i].content, ReadAll(&reader, entry));
      reader.CloseEntry(entry);

      const WideString extracted = dir.File("out" + std::to_string(i));
      // Extracting after CloseEntry shows that reading through FindEntry left nothing that blocks
      // a later extraction of the same name.
      EXPECT_TRUE(reader.ExtractEntry(extracted, entries[i].name));
      EXPECT_EQ(entries[i].content, ReadWholeFile(extracted));
    }
    // Names come back in order, then the list ends (and rewinds).
    ASSERT_TRUE(reader.Rewind());
    std::vector<std::string> names;
    while (auto name = reader.NextEntryName()) {
      names.push_back(*name);
      EXPECT_TRUE(reader.SkipEntry());
    }
    EXPECT_EQ(entries.size(), names.size());
    // Once NextEntryName has run out, the next call returns the first name again.
    EXPECT_EQ(entries.front().name, reader.NextEntryName().value_or(""));
  }
}

TEST(ArchiveReader, EmptyEntryHasNoContentAndNoLines) {
  TempDir dir;
  const WideString path = WriteTestArchive(dir, "ibnd", {{"empty", ""}}, ArchiveWriteOptions());
  ArchiveReader reader(DevArchiveKeys());
  Configure(&reader);
  ASSERT_TRUE(reader.OpenArchive(path, false));
  ArchiveEntry* entry = reader.FindEntry("empty");
  ASSERT_NE(nullptr, entry);
  EXPECT_EQ(0u, entry->totalSize);
  EXPECT_TRUE(entry->chunks.empty());
  char line[16];
  EXPECT_EQ(nullptr, reader.ReadEntryLine(entry, line, sizeof line));
  EXPECT_EQ(0u, reader.ReadEntry(entry, line, 1, sizeof line));
  // Item size 0 yields zero items rather than dividing or looping.
  EXPECT_EQ(0u, reader.ReadEntry(entry, line, 0, sizeof line));  // item size 0
}

TEST(ArchiveReader, LinesDropCarriageReturnsAndRespectCapacity) {
  TempDir dir;
  // Ends in "last" with no line feed, so the final line must be returned without one.
  const std::string content = std::string(3000, 'a') + "\r\nsecond\r\n\r\nlast";
  ArchiveWriteOptions options;
  options.chunkSize = 1024;  // lines cross chunk boundaries
  const WideString path = WriteTestArchive(dir, "ibnd", {{"install_script", content}}, options);
  ArchiveReader reader(DevArchiveKeys());
  Configure(&reader);
  ASSERT_TRUE(reader.OpenArchive(path, false));
  ArchiveEntry* entry = reader.FindEntry("install_script");
  ASSERT_NE(nullptr, entry);

  std::vector<char> buffer(2048);
  // A capacity of 1 gives an empty string and reads nothing.
  ASSERT_NE(nullptr, reader.ReadEntryLine(entry, buffer.data(), 1));
  EXPECT_EQ("", std::string(buffer.data()));
  EXPECT_EQ(0u, entry->offset);

  std::vector<std::string> lines;
  while (reader.ReadEntryLine(entry, buffer.data(), buffer.size())) lines.push_back(buffer.data());
  // A 2048-byte buffer holds at most 2047 bytes per line, so the 3000 a's come back as 2047, then
  // 953 plus "\n". Carriage returns vanish, the blank line stays "\n", and "last" comes back
  // without a newline.
  EXPECT_EQ((std::vector<std::string>{std::string(2047, 'a'), std::string(953, 'a') + "\n", "second\n", "\n",
                                      "last"}),
            lines);
}

TEST(ArchiveReader, ReadingBackwardsEvictsTheOldestCachedChunks) {
  TempDir dir;
  const std::string content = Pattern(15000, 3);
  ArchiveWriteOptions options;
  options.chunkSize = 1000;
  const WideString path = WriteTestArchive(dir, "ibnd", {{"big", content}}, options);
  ArchiveReader reader(DevArchiveKeys());
  Configure(&reader);
  ASSERT_TRUE(reader.OpenArchive(path, false));
  ArchiveEntry* entry = reader.FindEntry("big");
  ASSERT_NE(nullptr, entry);
  ASSERT_EQ(15u, entry->chunks.size());

  std::string piece(1000, '\0');
  // Reading from chunk 14 down to 0 loads each chunk exactly once.
  for (int chunk = 14; chunk >= 0; --chunk) {
    entry->offset = uint64_t(chunk) * 1000;
    ASSERT_EQ(1000u, reader.ReadEntry(entry, &piece[0], 1, 1000));
    EXPECT_EQ(content.substr(size_t(chunk) * 1000, 1000), piece) << chunk;
  }
  std::vector<size_t> cached;
  for (const CachedChunk& chunk : entry->cache) cached.push_back(chunk.index);
  // The cache keeps ten chunks, oldest first; of the fifteen loaded, only the last ten (9 down to
  // 0) remain.
  EXPECT_EQ((std::vector<size_t>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}), cached);

  // Chunk 14 again: loaded anew, and chunk 9, the oldest, makes room.
  entry->offset = 14000;
  ASSERT_EQ(1000u, reader.ReadEntry(entry, &piece[0], 1, 1000));
  EXPECT_EQ(content.substr(14000), piece);
  cached.clear();
  for (const CachedChunk& chunk : entry->cache) cached.push_back(chunk.index);
  // Chunk 14 was evicted earlier, so it is loaded again at the back and chunk 9, at the front, is
  // dropped.
  EXPECT_EQ((std::vector<size_t>{8, 7, 6, 5, 4, 3, 2, 1, 0, 14}), cached);

  // Whole items only: 3 items of 400 bytes from offset 14,000 give 2.
  entry->offset = 14000;
  std::string items(1200, '\0');
  // Only 1000 bytes remain, so two 400-byte items fit; the offset is still expected at the entry's
  // end, 15000, not 14800.
  EXPECT_EQ(2u, reader.ReadEntry(entry, &items[0], 400, 3));
  EXPECT_EQ(15000u, entry->offset);
}

TEST(ArchiveReader, SeveralEntriesReadInTurn) {
  TempDir dir;
  const std::string first = Pattern(5000, 4);
  const std::string second = Pattern(4321, 5);
  ArchiveWriteOptions options;
  options.chunkSize = 512;
  const WideString path = WriteTestArchive(dir, "ibnd", {{"a", first}, {"b", second}}, options);
  ArchiveReader reader(DevArchiveKeys());
  Configure(&reader);
  ASSERT_TRUE(reader.OpenArchive(path, false));
  ArchiveEntry* a = reader.FindEntry("a");
  ArchiveEntry* b = reader.FindEntry("b");
  ASSERT_TRUE(a && b);
  std::string readA, readB;
  char piece[700];
  // Alternating reads show each entry keeps its own offset and cache; the loop ends only when both
  // reads return 0.
  for (;;) {
    const size_t gotA = reader.ReadEntry(a, piece, 1, sizeof piece);
    readA.append(piece, gotA);
    const size_t gotB = reader.ReadEntry(b, piece, 1, sizeof piece);
    readB.append(piece, gotB);
    if (gotA == 0 && gotB == 0) break;
  }
  EXPECT_EQ(first, readA);
  EXPECT_EQ(second, readB);
}

TEST(ArchiveReader, CloseEntryReturnsToWhereTheSearchBegan) {
  TempDir dir;
  ArchiveWriteOptions options;
  options.sign = false;
  options.chunkSize = 100;
  const WideString path = WriteTestArchive(
      dir, "ibnd", {{"one", Pattern(300, 6)}, {"two", Pattern(300, 7)}, {"three", Pattern(50, 8)}}, options);
  // With the directory (verified) and by scanning (verification skipped).
  for (const bool skipVerification : {false, true}) {
    SCOPED_TRACE(skipVerification ? "scan" : "directory");
    ArchiveReader reader(DevArchiveKeys());
    Configure(&reader, false);
    ASSERT_TRUE(reader.OpenArchive(path, skipVerification));
    // Only verification fills Directory: three entries, or none when it is skipped.
    EXPECT_EQ(skipVerification ? 0u : 3u, reader.Directory().size());
    ASSERT_EQ("one", reader.NextEntryName().value_or(""));
    ArchiveEntry* three = reader.FindEntry("three");
    ASSERT_NE(nullptr, three);
    EXPECT_EQ(Pattern(50, 8), ReadAll(&reader, three));
    // Closing an entry found by FindEntry puts the scan back on "one", where it stood before the
    // search, so SkipEntry then reaches "two".
    reader.CloseEntry(three);
    EXPECT_TRUE(reader.SkipEntry());
    EXPECT_EQ("two", reader.NextEntryName().value_or(""));
  }
}

TEST(ArchiveReader, AtMostThirtyTwoEntriesAreOpen) {
  TempDir dir;
  const WideString path = WriteTestArchive(dir, "ibnd", {{"a", "abc"}}, ArchiveWriteOptions());
  ArchiveReader reader(DevArchiveKeys());
  Configure(&reader);
  ASSERT_TRUE(reader.OpenArchive(path, false));
  std::vector<ArchiveEntry*> open;
  // Thirty-two handles to the same entry are allowed; the 33rd is refused and logged, and closing
  // one frees a slot.
  for (int i = 0; i < 32; ++i) {
    open.push_back(reader.FindEntry("a"));
    ASSERT_NE(nullptr, open.back());
  }
  DebugLogCapture capture;
  EXPECT_EQ(nullptr, reader.FindEntry("a"));
  EXPECT_EQ(Lines{"Too many open entries, a not opened\n"}, capture.Lines());
  reader.CloseEntry(open.back());
  EXPECT_NE(nullptr, reader.FindEntry("a"));
}

TEST(ArchiveReader, AbsentNameIsNotFoundAndNotExtracted) {
  TempDir dir;
  const WideString path = WriteTestArchive(dir, "ibnd", {{"a", "abc"}, {"b", "def"}}, ArchiveWriteOptions());
  ArchiveReader reader(DevArchiveKeys());
  Configure(&reader);
  ASSERT_TRUE(reader.OpenArchive(path, false));
  EXPECT_EQ(nullptr, reader.FindEntry("c"));
  EXPECT_EQ(nullptr, reader.FindEntry("A"));  // case-sensitive
  EXPECT_EQ(nullptr, reader.FindEntry(""));
  EXPECT_FALSE(reader.ExtractEntry(dir.File("c.out"), "c"));
  EXPECT_FALSE(FileExists(dir.File("c.out")));
}

TEST(ArchiveReader, HeaderChecksRefuseWithoutAMessage) {
  TempDir dir;
  const WideString goodPath = WriteTestArchive(dir, "ibnd", {{"a", "abc"}}, ArchiveWriteOptions());
  const std::string good = ReadWholeFile(goodPath);
  struct Case {
    const char* what;
    size_t offset;
    char value;
  } cases[] = {{"magic", 2, 'x'}, {"version", 9, 0x0E}, {"format byte", 12, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    bytes[c.offset] = c.value;
    const WideString path = dir.Write("broken", bytes);
    ArchiveReader reader(DevArchiveKeys());
    Configure(&reader);
    DebugLogCapture capture;
    EXPECT_FALSE(reader.OpenArchive(path, true));
    EXPECT_EQ(Lines{}, capture.Lines());
    EXPECT_FALSE(reader.IsOpen());
  }
  // Too short for the header values; unlike the missing file, it is refused without any log line.
  const WideString shortPath = dir.Write("short", good.substr(0, 20));  // header values cut
  ArchiveReader reader(DevArchiveKeys());
  DebugLogCapture capture;
  EXPECT_FALSE(reader.OpenArchive(shortPath, true));
  EXPECT_FALSE(reader.OpenArchive(dir.File("missing"), true));
  EXPECT_EQ(Lines{"Couldn't open file " + Narrow(dir.File("missing")) + "!\n"}, capture.Lines());
}

// Archives the writer would not make; read with verification skipped, so
// only the reading walks stand between the file and the allocations.
TEST(ArchiveReader, DamagedChunksFailAndLeaveNoFile) {
  const std::string plain = Pattern(3000, 9);
  // Builds an unsigned archive with one entry, "entry", whose first chunk is sound and whose
  // second carries the given sizes and data.
  auto entryWithChunk = [&](uint32_t packedSize, uint32_t plainSize, const std::string& data) {
    ArchiveFields fields;
    fields.U32(5);
    fields.Bytes("entry");
    fields.U32(2);
    fields.Chunk(plain.substr(0, 1000));
    fields.U32(packedSize);
    fields.U32(plainSize);
    fields.Bytes(data);
    fields.EndMarker();
    return fields.Unsigned();
  };
  ArchiveFields first;
  first.Chunk(plain.substr(0, 1000));
  const size_t firstChunk = first.list.size();  // sizes and data of the sound first chunk
  ArchiveFields good;
  good.Chunk(plain.substr(1000, 2000));
  // Drops the two size fields Chunk writes ahead of the data.
  const std::string packed = good.list.substr(8);  // the zlib stream alone
  std::string corrupt = packed;
  // Flipping bits in the middle of the stream makes inflation fail after some output has already
  // been produced.
  corrupt[corrupt.size() / 2] ^= 0x55;
  struct Case {
    const char* what;
    std::string archive;
    bool findable;
    Lines readLines;
    Lines extractLines;  // a short read is reported only through the result
  } cases[] = {
      {"corrupt zlib data",
       entryWithChunk(uint32_t(packed.size()), 2000, corrupt),
       true,
       {"?!!!"},
       {"Entry entry: chunk 1 does not decompress\n"}},
      {"plain size one larger than the data",
       entryWithChunk(uint32_t(packed.size()), 2001, packed),
       true,
       {"?!!!"},
       {"Entry entry: chunk 1 does not decompress\n"}},
      {"plain size one smaller than the data",
       entryWithChunk(uint32_t(packed.size()), 1999, packed),
       true,
       {"?!!!"},
       {"Entry entry: chunk 1 does not decompress\n"}},
      {"plain size above maxChunk",
       entryWithChunk(uint32_t(packed.size()), 0x200001, packed),
       false,
       {},
       {"Entry entry has a chunk above the size limit\n"}},
      {"packed size above the bound",
       entryWithChunk(0x200000 + 0x200 + 0x80 + 14, 2000, packed),
       false,
       {},
       {"Entry entry has a chunk above the size limit\n"}},
      {"data cut short", entryWithChunk(uint32_t(packed.size()) + 100, 2000, packed), true, {"?!!"}, {}},
      // The file ends inside the second chunk's two sizes.
      {"chunk sizes cut short",
       entryWithChunk(uint32_t(packed.size()), 2000, packed).substr(0, 25 + 13 + firstChunk + 4),
       true,
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const WideString path = dir.Write("ibnd", c.archive);
    ArchiveReader reader(DevArchiveKeys());
    // Verification is skipped so the damaged chunk reaches the reading code instead of being
    // stopped at open.
    ASSERT_TRUE(reader.OpenArchive(path, true));

    // Prefilled so the test shows that a failed extraction leaves no file, not even the earlier
    // one.
    const WideString destination = dir.Write("out", "previous content");
    {
      DebugLogCapture capture;
      EXPECT_FALSE(reader.ExtractEntry(destination, "entry"));
      EXPECT_EQ(c.extractLines, capture.Lines());
    }
    EXPECT_FALSE(FileExists(destination));

    DebugLogCapture capture;
    ArchiveEntry* entry = reader.FindEntry("entry");
    // Chunk sizes over the limit are refused when the entry is opened, with the same message
    // extraction logs.
    if (!c.findable) {
      EXPECT_EQ(nullptr, entry);
      EXPECT_EQ(Lines{"Entry entry has a chunk above the size limit\n"}, capture.Lines());
      continue;
    }
    ASSERT_NE(nullptr, entry);
    std::string content(3000, '\0');
    EXPECT_EQ(1000u, reader.ReadEntry(entry, &content[0], 1, 1000));  // the sound first chunk
    // The sound first chunk reads fully; the damaged second then yields 0, and the logged lines
    // depend on the case.
    EXPECT_EQ(0u, reader.ReadEntry(entry, &content[0], 1, 10));
    EXPECT_EQ(c.readLines, capture.Lines());
  }
}

// Extraction reaches an entry through the directory that verification
// filled: extracting the last of many entries reads none of the entries in
// front of it, and extracting every entry reads the list about once in all,
// not once per entry. Opened without verification there is no directory,
// and extraction scans the list by name instead.
TEST(ArchiveReader, ExtractionReadsOnlyTheExtractedEntry) {
  constexpr int EntryCount = 40;
  constexpr size_t EntrySize = 3000;  // incompressible: about 3,000 bytes stored
  std::vector<TestEntry> entries;
  for (int i = 0; i < EntryCount; ++i) {
    entries.push_back({"entry" + std::to_string(i), Pattern(EntrySize, 100 + i)});
  }
  struct Case {
    const char* what;
    bool sign;
    bool skipVerification;
  } cases[] = {{"signed", true, false}, {"unsigned", false, false}, {"not verified", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ArchiveWriteOptions options;
    options.sign = c.sign;
    options.chunkSize = 1000;
    const WideString path = WriteTestArchive(dir, "ibnd", entries, options);
    const uint64_t archiveSize = ReadWholeFile(path).size();
    ArchiveReader reader(DevArchiveKeys());
    Configure(&reader, c.sign);
    ASSERT_TRUE(reader.OpenArchive(path, c.skipVerification));

    // The last entry alone: its chunk list and data, with room for zlib's
    // framing; scanning to it would read the 39 entries in front as well.
    uint64_t before = reader.ListBytesRead();
    const WideString last = dir.File("last");
    ASSERT_TRUE(reader.ExtractEntry(last, entries.back().name));
    EXPECT_EQ(entries.back().content, ReadWholeFile(last));
    const uint64_t lastRead = reader.ListBytesRead() - before;
    if (c.skipVerification) {
      // A scan by name must pass over 39 entries of 3000 bytes each, so it reads more than 117000
      // bytes.
      EXPECT_GT(lastRead, uint64_t(EntryCount - 1) * EntrySize);
    } else {
      // Through the directory, only the last entry's chunk list and about 3000 bytes of data are
      // read.
      EXPECT_LT(lastRead, EntrySize + 200);
    }

    // Every entry in turn; the scan position is left behind the extracted
    // entry, as a scan by name leaves it.
    before = reader.ListBytesRead();
    for (int i = 0; i < EntryCount; ++i) {
      SCOPED_TRACE(entries[i].name);
      const WideString out = dir.File("out" + std::to_string(i));
      ASSERT_TRUE(reader.ExtractEntry(out, entries[i].name));
      EXPECT_EQ(entries[i].content, ReadWholeFile(out));
      const std::string next = i + 1 < EntryCount ? entries[i + 1].name : "";
      // Entries 0, 13, 26 and 39 check the scan position; after the last entry, NextEntryName has
      // nothing left, which matches "".
      if (i % 13 == 0) {
        EXPECT_EQ(next, reader.NextEntryName().value_or(""));
      }
    }
    const uint64_t allRead = reader.ListBytesRead() - before;
    if (!c.skipVerification) {
      // Extracting all 40 entries reads less than the whole archive, so the list is read roughly
      // once rather than once per entry.
      EXPECT_LT(allRead, archiveSize);
    }
  }
}

TEST(ArchiveReader, ReopeningClosesTheFirstArchive) {
  TempDir dir;
  const WideString first = WriteTestArchive(dir, "first", {{"a", "1"}}, ArchiveWriteOptions());
  const WideString second = WriteTestArchive(dir, "second", {{"b", "2"}}, ArchiveWriteOptions());
  ArchiveReader reader(DevArchiveKeys());
  Configure(&reader);
  ASSERT_TRUE(reader.OpenArchive(first, false));
  ASSERT_NE(nullptr, reader.FindEntry("a"));
  // A second OpenArchive drops the first archive's entries, so "a" is no longer found.
  ASSERT_TRUE(reader.OpenArchive(second, false));
  EXPECT_EQ(nullptr, reader.FindEntry("a"));
  ArchiveEntry* b = reader.FindEntry("b");
  ASSERT_NE(nullptr, b);
  EXPECT_EQ("2", ReadAll(&reader, b));
  reader.Close();
  EXPECT_FALSE(reader.IsOpen());
  // After Close, Rewind fails and no lookup succeeds.
  EXPECT_FALSE(reader.Rewind());
  EXPECT_EQ(nullptr, reader.FindEntry("b"));
}

}  // namespace

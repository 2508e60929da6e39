// Writes inner archives that qzbundle refuses to make, field by field, for
// the script tests that run the stub on them. The entry list is scrambled
// with the key directory's archive key; "entries" and "name" archives are
// signed with its archive signer, a "chunks" archive is a forgery.
//
//   archive_forge KEYDIR OUT entries N
//       install_script (selecting a.txt) and a.txt, then empty entries up
//       to N entries in all
//   archive_forge KEYDIR OUT name LENGTH
//       install_script, an entry whose name length field says LENGTH (0:
//       the end marker; 1 to 256: a name of that many bytes), then a.txt
//   archive_forge KEYDIR OUT chunks COUNT
//       a forgery: one entry "install_script" of COUNT empty chunks (8 bytes
//       each) and a signature block with the genuine key record but
//       signatures of zeros, streamed to OUT
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "archive/archive_scrambler.h"
#include "archive_writer.h"
#include "key_directory.h"
#include "platform/platform.h"
#include "support/text_conversion.h"

namespace {

void AppendU32(std::string* out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out->push_back(char((value >> shift) & 0xFF));
}

// One entry: name length, name, chunk count and one zlib chunk of `content`.
void AppendEntry(std::string* list, const std::string& name, const std::string& content) {
  AppendU32(list, uint32_t(name.size()));
  *list += name;
  AppendU32(list, 1);
  std::string packed(compressBound(uLong(content.size())), '\0');
  uLongf packedSize = uLongf(packed.size());
  compress(reinterpret_cast<Bytef*>(&packed[0]), &packedSize, reinterpret_cast<const Bytef*>(content.data()),
           uLong(content.size()));
  packed.resize(packedSize);
  AppendU32(list, uint32_t(packed.size()));
  AppendU32(list, uint32_t(content.size()));
  *list += packed;
}

bool WriteSigned(const std::string& out, const std::string& list, const KeyDirectory& keys) {
  const std::string stored = MakeArchiveHeader() + ScrambleEntryList(list, keys.archiveKey);
  std::string block, error;
  if (!MakeArchiveSignatureBlock(stored, keys.archiveSignerPrivateDer, keys.archiveSignerRecord, &block,
                                 &error)) {
    std::fprintf(stderr, "archive_forge: %s\n", error.c_str());
    return false;
  }
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file << stored << MakeArchiveTrailer(block, Sha1Digest(list));
  return bool(file);
}

const char* const Script = "dep-gui-silent,a.txt,a.txt\n";

// The forgery, streamed: header, the scrambled list, then a block with
// zero signatures and the genuine record.
bool WriteChunkFlood(const std::string& out, uint32_t count, const KeyDirectory& keys) {
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file << MakeArchiveHeader();
  const ArchiveKeyTables tables = CutArchiveKey(reinterpret_cast<const uint8_t*>(keys.archiveKey.data()),
                                                uint32_t(keys.archiveKey.size()));
  UnscrambleState state;
  auto put = [&](std::string plain) {
    ScrambleArchiveBytes(tables, &state, reinterpret_cast<uint8_t*>(&plain[0]), plain.size());
    file << plain;
  };
  std::string head;
  AppendU32(&head, 14);
  head += "install_script";
  AppendU32(&head, count);
  put(head);
  const std::string emptyChunks(8 * 65536, '\0');  // packedSize 0, plainSize 0, no data
  for (uint32_t done = 0; done < count;) {
    const uint32_t now = count - done < 65536 ? count - done : 65536;
    put(emptyChunks.substr(0, size_t(now) * 8));
    done += now;
  }
  std::string end;
  AppendU32(&end, 0);
  put(end);
  const std::string zeros(256, '\0');
  std::string block;
  for (const std::string* field : {&zeros, &keys.archiveSignerRecord, &zeros, &keys.archiveSignerRecord}) {
    AppendU32(&block, uint32_t(field->size()));
    block += *field;
  }
  file << MakeArchiveTrailer(block, std::string(20, '\0'));
  return bool(file);
}

}  // namespace

int main() {
  std::vector<std::string> args;
  for (const WideString& arg : platform::CommandLineArguments()) args.push_back(WideToUtf8(arg));
  if (args.size() != 5) {
    std::fprintf(stderr, "usage: archive_forge KEYDIR OUT entries N | name LENGTH | chunks COUNT\n");
    return 2;
  }
  KeyDirectory keys;
  std::string error;
  if (!LoadKeyDirectory(args[1], PrivateKeys::Required, &keys, &error)) {
    std::fprintf(stderr, "archive_forge: %s\n", error.c_str());
    return 1;
  }
  const std::string& out = args[2];
  const std::string& kind = args[3];
  const unsigned long number = std::strtoul(args[4].c_str(), nullptr, 10);

  std::string list;
  if (kind == "entries") {
    AppendEntry(&list, "install_script", Script);
    AppendEntry(&list, "a.txt", "A\n");
    for (unsigned long i = 2; i < number; ++i) AppendEntry(&list, "e" + std::to_string(i), "");
  } else if (kind == "name") {
    AppendEntry(&list, "install_script", Script);
    AppendU32(&list, uint32_t(number));
    if (number > 0) {
      list += std::string(number, 'n');
      AppendU32(&list, 0);  // no chunks
    }
    AppendEntry(&list, "a.txt", "A\n");
  } else if (kind == "chunks") {
    return WriteChunkFlood(out, uint32_t(number), keys) ? 0 : 1;
  } else {
    std::fprintf(stderr, "archive_forge: unknown kind %s\n", kind.c_str());
    return 2;
  }
  AppendU32(&list, 0);
  return WriteSigned(out, list, keys) ? 0 : 1;
}

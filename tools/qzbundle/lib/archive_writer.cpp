/*
 * Writes archives: a stored header, then an entry list scrambled with the archive key, then a
 * trailer. Each entry in the list has a name length, the name, a chunk count, and for each chunk
 * its packed size, plain size and packed bytes. The list ends with a zero. The trailer holds an
 * optional signature block, its length and magic, then the SHA-1 of the unscrambled list. Every
 * stored byte passes through `ArchiveOutput::WriteStored`, which feeds the signers, so the
 * signatures cover the header and the scrambled list but not the trailer. `ChunkCompressor`
 * compresses chunks in parallel but runs the queued write callbacks in order, which keeps the
 * shared scramble state, digest and byte count consistent.
 */
#include "archive_writer.h"

#include <cryptopp/osrng.h>
#include <cryptopp/pssr.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>

#include "archive/archive_scrambler.h"
#include "chunk_compressor.h"
#include "support/little_endian.h"
#include "file_io.h"
#include "keys/key_constants.h"
#include "rsa_keys.h"

namespace {

namespace fs = std::filesystem;

using PssSigner = CryptoPP::RSASS<CryptoPP::PSSR, CryptoPP::SHA256>::Signer;
using Pkcs1Signer = CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA1>::Signer;

// Both signatures of a signed archive, accumulated over the stored bytes as
// they are written.
struct ArchiveSigners {
  // Members are built in declaration order, so `rng` exists before the accumulators that use it.
  // Moving its declaration below them would break this.
  explicit ArchiveSigners(const CryptoPP::RSA::PrivateKey& key)
      : pss(key),
        pkcs1(key),
        pssMessage(pss.NewSignatureAccumulator(rng)),
        pkcs1Message(pkcs1.NewSignatureAccumulator(rng)) {}

  // Both accumulators see exactly the same bytes, so the two signatures cover one message.
  void Update(const uint8_t* bytes, size_t size) {
    pssMessage->Update(bytes, size);
    pkcs1Message->Update(bytes, size);
  }

  // The signature block: four length-prefixed fields.
  std::string MakeBlock(const std::string& record) {
    std::string pkcs1Signature(pkcs1.MaxSignatureLength(), '\0');
    // `Sign` takes and deletes the released accumulator. After `MakeBlock`, neither accumulator is
    // left, so it can run only once and no further `Update` is possible. The buffer starts at the
    // maximum length and is shrunk to the actual one.
    pkcs1Signature.resize(
        pkcs1.Sign(rng, pkcs1Message.release(), reinterpret_cast<CryptoPP::byte*>(&pkcs1Signature[0])));
    std::string pssSignature(pss.MaxSignatureLength(), '\0');
    pssSignature.resize(
        pss.Sign(rng, pssMessage.release(), reinterpret_cast<CryptoPP::byte*>(&pssSignature[0])));
    std::string block;
    // Each field gets a 32-bit little-endian length in front. For example, two 256-byte signatures
    // and a 100-byte record make 16 + 256 + 100 + 256 + 100 = 728 bytes.
    const std::string* fields[] = {&pkcs1Signature, &record, &pssSignature, &record};
    for (const std::string* field : fields) {
      AppendLe32(&block, uint32_t(field->size()));
      block += *field;
    }
    return block;
  }

  CryptoPP::AutoSeededRandomPool rng;
  PssSigner pss;
  Pkcs1Signer pkcs1;
  std::unique_ptr<CryptoPP::PK_MessageAccumulator> pssMessage;
  std::unique_ptr<CryptoPP::PK_MessageAccumulator> pkcs1Message;
};

// Where the archive's bytes go: the output stream, the signers (for a signed
// archive) and, for the entry list, the unscrambled digest.
struct ArchiveOutput {
  ArchiveOutput(std::ostream& stream, const std::string& archiveKey, ArchiveSigners* signers)
      : out(stream),
        tables(
            CutArchiveKey(reinterpret_cast<const uint8_t*>(archiveKey.data()), uint32_t(archiveKey.size()))),
        signers(signers) {}

  // This is the only path that feeds the signers and counts `written`. Bytes written straight to
  // `out` are neither signed nor counted.
  void WriteStored(const uint8_t* bytes, size_t size) {
    if (signers) signers->Update(bytes, size);
    out.write(reinterpret_cast<const char*>(bytes), std::streamsize(size));
    written += size;
  }

  // The digest takes the plain bytes before scrambling. `state` carries over between calls, so the
  // whole list scrambles as one stream, and the calls must come in archive order.
  void WriteScrambled(const uint8_t* bytes, size_t size) {
    plainDigest.Update(bytes, size);
    scratch.assign(bytes, bytes + size);
    ScrambleArchiveBytes(tables, &state, scratch.data(), scratch.size());
    WriteStored(scratch.data(), scratch.size());
  }

  void WriteScrambledU32(uint32_t value) {
    std::string bytes;
    AppendLe32(&bytes, value);
    WriteScrambled(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }

  std::ostream& out;
  ArchiveKeyTables tables;
  // Continues across every scrambled write, from the first name length to the end marker.
  UnscrambleState state;
  ArchiveSigners* signers;
  CryptoPP::SHA1 plainDigest;
  std::vector<uint8_t> scratch;
  uint64_t written = 0;
};

// Checks in turn: the exact key length; a chunk size from 1 to `StubArchiveMaxChunk`; the entry
// count; names of 1 to `MaxArchiveNameLength` bytes with no duplicates; and the signer key and
// record when signing. The first failure sets `*error`.
bool CheckInputs(const std::vector<ArchiveInput>& inputs, const KeyDirectory& keys,
                 const ArchiveWriteOptions& options, std::string* error) {
  if (keys.archiveKey.size() != ArchiveKeyLength) {
    *error = "archive.key must hold 5,000 bytes";
    return false;
  }
  if (options.chunkSize == 0 || options.chunkSize > StubArchiveMaxChunk) {
    *error = "chunk size must be 1 to " + std::to_string(StubArchiveMaxChunk) + " bytes";
    return false;
  }
  if (inputs.size() > MaxArchiveEntries) {
    *error = "at most " + std::to_string(MaxArchiveEntries) + " entries fit in an archive";
    return false;
  }
  std::set<std::string> names;
  for (const ArchiveInput& input : inputs) {
    if (input.name.empty() || input.name.size() > MaxArchiveNameLength) {
      *error = "entry name \"" + input.name + "\" must be 1 to " + std::to_string(MaxArchiveNameLength) +
               " bytes long";
      return false;
    }
    if (!names.insert(input.name).second) {
      *error = "entry name \"" + input.name + "\" is given twice";
      return false;
    }
  }
  if (options.sign && (!keys.archiveSigningKey || keys.archiveSignerRecord.empty())) {
    *error = "signing needs archive-signer.der and archive-signer.rec";
    return false;
  }
  return true;
}

// Reports `message` once what was queued before has been delivered, so that
// the failure of an earlier chunk is the one reported (as when the chunks
// are compressed one after the other).
bool FailAfterQueued(ChunkCompressor* compressor, const std::string& message, std::string* error) {
  // `Flush` returning true means all earlier work succeeded, and only then is `message` stored.
  // Otherwise the earlier error stays in place. The result is always false.
  if (compressor->Flush()) *error = message;
  return false;
}

// Streams one input file into the archive as an entry record: the entry's
// header and each chunk are queued on `compressor`, which writes them to
// `output` in order; the entry's summary is appended to `entries` once its
// last chunk is written.
bool WriteEntry(ArchiveOutput* output, ChunkCompressor* compressor, const ArchiveInput& input,
                uint32_t chunkSize, const std::function<void(uint64_t)>& progress,
                std::vector<ArchiveEntrySummary>* entries, std::string* error) {
  std::error_code sizeError;
  const fs::path inputPath = fs::u8path(input.path);
  const uintmax_t size = fs::file_size(inputPath, sizeError);
  if (sizeError) return FailAfterQueued(compressor, input.path + ": " + sizeError.message(), error);
  // Rounds up: 10 bytes with 4-byte chunks give 3 chunks. An empty file gives 0 chunks but still
  // gets an entry header.
  const uint64_t chunkCount = (uint64_t(size) + chunkSize - 1) / chunkSize;
  if (chunkCount > 0xFFFFFFFFu) {
    return FailAfterQueued(compressor, input.path + ": too large for the chunk size", error);
  }
  std::ifstream in(inputPath, std::ios::binary);
  if (!in) return FailAfterQueued(compressor, input.path + ": cannot open for reading", error);

  // Shared between the header action and the final action. Both run later on the compressor, so
  // the start offset cannot live on this function's stack.
  auto startOffset = std::make_shared<uint64_t>(0);
  // The queued actions hold `input` and `progress` by reference. They stay valid because
  // `WriteArchive` flushes the compressor while its inputs and options still exist.
  const bool headerQueued = compressor->QueueAction([output, &input, chunkCount, startOffset] {
    *startOffset = output->written;
    output->WriteScrambledU32(uint32_t(input.name.size()));
    output->WriteScrambled(reinterpret_cast<const uint8_t*>(input.name.data()), input.name.size());
    output->WriteScrambledU32(uint32_t(chunkCount));
    return true;
  });
  if (!headerQueued) return false;

  uint64_t left = size;
  while (left > 0) {
    // The last chunk takes whatever is left. For example, 10 bytes with 4-byte chunks read 4, 4,
    // then 2.
    const size_t count = size_t(std::min<uint64_t>(left, chunkSize));
    std::vector<uint8_t> plain(count);
    in.read(reinterpret_cast<char*>(plain.data()), std::streamsize(count));
    if (size_t(in.gcount()) != count) {
      return FailAfterQueued(compressor, input.path + ": read error or file shrank while it was read", error);
    }
    const bool queued = compressor->QueueChunk(
        std::move(plain), [output, &input, &progress, error](const ChunkCompressor::Chunk& chunk) {
          if (!chunk.compressed) {
            *error = input.path + ": compression failed";
            return false;
          }
          output->WriteScrambledU32(uint32_t(chunk.packed.size()));
          output->WriteScrambledU32(uint32_t(chunk.plain.size()));
          output->WriteScrambled(chunk.packed.data(), chunk.packed.size());
          if (progress) progress(chunk.plain.size());
          return true;
        });
    if (!queued) return false;
    left -= count;
  }
  // Any byte left after `size` bytes means the file changed since its size was taken, and the
  // chunk count already queued would be wrong.
  if (in.peek() != std::char_traits<char>::eof()) {
    return FailAfterQueued(compressor, input.path + ": file grew while it was read", error);
  }
  // Runs after the entry's last chunk is written, so `written - *startOffset` is the entry's full
  // stored size. A failed stream ends the archive here.
  return compressor->QueueAction([output, &input, size, chunkCount, startOffset, entries, error] {
    if (!output->out) {
      *error = "write error";
      return false;
    }
    ArchiveEntrySummary summary;
    summary.name = input.name;
    summary.size = size;
    summary.chunks = uint32_t(chunkCount);
    summary.storedSize = output->written - *startOffset;
    entries->push_back(summary);
    return true;
  });
}

}  // namespace

std::string MakeArchiveHeader() {
  // Magic, version in little-endian, the format byte, then `ArchiveHeaderValueCount` zero 32-bit
  // values.
  std::string header(ArchiveMagic, sizeof ArchiveMagic);
  AppendLe32(&header, ArchiveVersion);
  header.push_back(char(ArchiveFormatByte));
  for (uint32_t i = 0; i < ArchiveHeaderValueCount; ++i) AppendLe32(&header, 0);
  return header;
}

std::string ScrambleEntryList(const std::string& bytes, const std::string& archiveKey) {
  const ArchiveKeyTables tables =
      CutArchiveKey(reinterpret_cast<const uint8_t*>(archiveKey.data()), uint32_t(archiveKey.size()));
  // A fresh state matches the writer only when `bytes` is the entire list from its start.
  UnscrambleState state;
  std::string result = bytes;
  ScrambleArchiveBytes(tables, &state, reinterpret_cast<uint8_t*>(&result[0]), result.size());
  return result;
}

std::string Sha1Digest(const std::string& bytes) {
  CryptoPP::SHA1 sha1;
  std::string digest(CryptoPP::SHA1::DIGESTSIZE, '\0');
  sha1.CalculateDigest(reinterpret_cast<CryptoPP::byte*>(&digest[0]),
                       reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
  return digest;
}

// Signs all the stored bytes in one pass. Exceptions from decoding the key or signing become false
// with `*error`.
bool MakeArchiveSignatureBlock(const std::string& storedBytes, const std::string& signerPrivateDer,
                               const std::string& signerRecord, std::string* block, std::string* error) {
  try {
    ArchiveSigners signers(DecodeRsaPrivateKey(signerPrivateDer, "archive signer key"));
    signers.Update(reinterpret_cast<const uint8_t*>(storedBytes.data()), storedBytes.size());
    *block = signers.MakeBlock(signerRecord);
    return true;
  } catch (const std::exception& e) {
    *error = std::string("signing the archive failed: ") + e.what();
    return false;
  }
}

// Signed layout: block, its 32-bit little-endian length, the signature magic, then the digest. For
// example, a 728-byte block is followed by 728, the magic and 20 digest bytes. Unsigned, the
// trailer is just the digest.
std::string MakeArchiveTrailer(const std::string& block, const std::string& digest) {
  std::string trailer;
  if (!block.empty()) {
    trailer = block;
    AppendLe32(&trailer, uint32_t(block.size()));
    trailer.append(ArchiveSignatureMagic, sizeof ArchiveSignatureMagic);
  }
  return trailer + digest;
}

bool WriteArchive(const std::string& outPath, const std::vector<ArchiveInput>& inputs,
                  const KeyDirectory& keys, const ArchiveWriteOptions& options,
                  std::vector<ArchiveEntrySummary>* summary, std::string* error) {
  if (!CheckInputs(inputs, keys, options, error)) return false;
  std::unique_ptr<ArchiveSigners> signers;
  if (options.sign) {
    try {
      // Built before the output file is touched, so a bad signing key fails without writing
      // anything.
      signers = std::make_unique<ArchiveSigners>(*keys.archiveSigningKey);
    } catch (const std::exception& e) {
      *error = e.what();
      return false;
    }
  }
  std::vector<ArchiveEntrySummary> entries;
  const bool written = ReplaceFile(
      outPath,
      [&](std::ostream& out, std::string* fillError) {
        try {
          ArchiveOutput output(out, keys.archiveKey, signers.get());
          const std::string header = MakeArchiveHeader();
          output.WriteStored(reinterpret_cast<const uint8_t*>(header.data()), header.size());
          // Chunks are compressed on every core, a couple of chunks per
          // thread in flight, and written in order.
          const unsigned threads = options.compressionThreads != 0 ? options.compressionThreads
                                                                   : ChunkCompressor::DefaultThreads();
          // Up to two chunks per thread are in flight, which bounds the memory held in plain and
          // packed buffers.
          ChunkCompressor compressor(threads, 2 * size_t(threads));
          for (const ArchiveInput& input : inputs) {
            if (!WriteEntry(&output, &compressor, input, options.chunkSize, options.progress, &entries,
                            fillError)) {
              return false;
            }
          }
          // All queued entry writes must finish before the end marker. Otherwise the marker could
          // land ahead of them in the scrambled stream.
          if (!compressor.Flush()) return false;
          output.WriteScrambledU32(0);  // end marker

          std::string digest(CryptoPP::SHA1::DIGESTSIZE, '\0');
          // Finalised after the end marker, so the digest includes the marker's four plain bytes.
          output.plainDigest.Final(reinterpret_cast<CryptoPP::byte*>(&digest[0]));
          // The block signs everything stored so far: the header and the whole scrambled list with
          // its end marker.
          const std::string block = signers ? signers->MakeBlock(keys.archiveSignerRecord) : "";
          const std::string trailer = MakeArchiveTrailer(block, digest);
          // The trailer goes straight to the stream, outside the signature and the digest.
          out.write(trailer.data(), std::streamsize(trailer.size()));
          if (!out) {
            *fillError = outPath + ": write error";
            return false;
          }
          return true;
        } catch (const std::exception& e) {
          *fillError = std::string("writing the archive failed: ") + e.what();
          return false;
        }
      },
      FileAccess::KeepTarget, error);
  // The summary is handed back only when the whole file was written, so a failure leaves it
  // unchanged.
  if (written && summary) *summary = entries;
  return written;
}

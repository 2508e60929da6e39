/*
 * Finds the single key block in a built stub image and fills its variable part with a key
 * directory's attachment byte, archive key and two public keys. It then recomputes the PE checksum
 * and writes the copy; it also reports whether a stub's block is stamped. FindKeyBlock checks for
 * exactly one marker, room for a whole StubKeyBlock and the expected version before either caller
 * reads or writes a field. Multi-byte fields are written least significant byte first through
 * Put32, whatever the host byte order.
 */
#include "key_stamping.h"

#include <cstddef>
#include <cstring>

#include "file_io.h"
#include "keys/key_constants.h"

namespace {

// Where the marker of the one key block lies in `image`; npos with `*error`.
size_t FindKeyBlock(const std::string& image, const std::string& path, std::string* error) {
  // The marker is matched over sizeof KeyBlockMarker bytes, so KeyBlockMarker has to be an array,
  // not a pointer.
  const std::string marker(KeyBlockMarker, sizeof KeyBlockMarker);
  const size_t at = image.find(marker);
  if (at == std::string::npos) {
    *error = path + ": no key block (is this a stub?)";
    return std::string::npos;
  }
  // Searching again from at + 1 also catches a second marker that overlaps the first.
  if (image.find(marker, at + 1) != std::string::npos) {
    *error = path + ": more than one key block";
    return std::string::npos;
  }
  // This keeps every offsetof access below inside the image.
  if (image.size() - at < sizeof(StubKeyBlock)) {
    *error = path + ": the key block is cut short";
    return std::string::npos;
  }
  uint32_t version = 0;
  std::memcpy(&version, image.data() + at + offsetof(StubKeyBlock, version), sizeof version);
  if (version != KeyBlockVersion) {
    *error = path + ": key block version " + std::to_string(version) + ", expected " +
             std::to_string(KeyBlockVersion);
    return std::string::npos;
  }
  return at;
}

void Put32(std::string* image, size_t at, uint32_t value) {
  // Little-endian: 0x12345678 is stored as the bytes 78 56 34 12.
  for (int i = 0; i < 4; ++i) (*image)[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint32_t Get32(const std::string& image, size_t at) {
  uint32_t value = 0;
  // Reads the four bytes back from the highest address down, which undoes Put32.
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(image[at + i]);
  return value;
}

// Recomputes the PE header's CheckSum (when the linker wrote one) the way
// the image checksum is defined: 16-bit words summed with end-around carry,
// the field itself left out, plus the file length.
void UpdatePeChecksum(std::string* image) {
  if (image->size() < 0x40) return;
  // e_lfanew at 0x3C gives the offset of the "PE\0\0" signature.
  const uint64_t ntHeader = Get32(*image, 0x3C);
  // 88 is 4 signature bytes, 20 file-header bytes and 64 bytes into the optional header. The
  // offset is the same for PE32 and PE32+.
  const uint64_t field = ntHeader + 88;
  // A field beyond the file is skipped, and a zero checksum is left at zero.
  if (field + 4 > image->size() || Get32(*image, field) == 0) return;
  uint64_t sum = 0;
  for (size_t i = 0; i < image->size(); i += 2) {
    // The checksum field's two 16-bit words are left out of the sum.
    if (i == field || i == field + 2) continue;
    uint32_t word = static_cast<uint8_t>((*image)[i]);
    // An odd final byte is summed as a word whose high byte is 0.
    if (i + 1 < image->size()) word |= static_cast<uint32_t>(static_cast<uint8_t>((*image)[i + 1])) << 8;
    sum += word;
    // Folding the carry after every word keeps the running sum within 17 bits.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  // After a final fold the sum fits in 16 bits; the file length is then added. For example, a sum
  // of 0x1234 for a 0x5000-byte file stores 0x6234.
  Put32(image, field, static_cast<uint32_t>(sum + image->size()));
}

}  // namespace

bool StampStubKeys(const std::string& stubPath, const KeyDirectory& keys, const std::string& outPath,
                   std::string* error) {
  // These four values are all the block receives. An archive key of the wrong length or a 0
  // attachment byte means the directory was not loaded properly.
  if (keys.archiveKey.size() != ArchiveKeyLength || keys.attachmentKey == 0 || keys.imagePublicDer.empty() ||
      keys.rootPublicDer.empty()) {
    *error = "the key directory lacks attachment.key, archive.key, image.pub.der or root.pub.der";
    return false;
  }
  // Key sizes are checked before the stub is read, so an oversized key fails without any I/O.
  if (keys.imagePublicDer.size() > KeyBlockDerCapacity || keys.rootPublicDer.size() > KeyBlockDerCapacity) {
    *error = "a public key is longer than the key block's " + std::to_string(KeyBlockDerCapacity) + " bytes";
    return false;
  }
  std::string image;
  if (!ReadFileBytes(stubPath, &image, error)) return false;
  const size_t block = FindKeyBlock(image, stubPath, error);
  if (block == std::string::npos) return false;

  // Clear the variable part, then write each field at its offset.
  std::memset(&image[block + offsetof(StubKeyBlock, stamped)], 0,
              sizeof(StubKeyBlock) - offsetof(StubKeyBlock, stamped));
  // The stamped word is what DescribeStubKeyBlock checks to tell a filled block from an empty one.
  Put32(&image, block + offsetof(StubKeyBlock, stamped), KeyBlockStampedWord);
  Put32(&image, block + offsetof(StubKeyBlock, imageKeyLength),
        static_cast<uint32_t>(keys.imagePublicDer.size()));
  Put32(&image, block + offsetof(StubKeyBlock, rootKeyLength),
        static_cast<uint32_t>(keys.rootPublicDer.size()));
  image[block + offsetof(StubKeyBlock, attachmentKey)] = static_cast<char>(keys.attachmentKey);
  // replace() with the same count and length overwrites in place, so the image keeps its size.
  image.replace(block + offsetof(StubKeyBlock, archiveKey), keys.archiveKey.size(), keys.archiveKey);
  // Only the key's own bytes are written; the rest of its slot stays zero from the memset, and the
  // length field above tells the reader how much is key.
  image.replace(block + offsetof(StubKeyBlock, imageKey), keys.imagePublicDer.size(), keys.imagePublicDer);
  image.replace(block + offsetof(StubKeyBlock, rootKey), keys.rootPublicDer.size(), keys.rootPublicDer);
  // The checksum is recomputed last because it must cover every byte written above.
  UpdatePeChecksum(&image);
  return ReplaceFileWith(outPath, image, FileAccess::KeepTarget, error);
}

std::string DescribeStubKeyBlock(const std::string& path, std::string* error) {
  std::string image;
  if (!ReadFileBytes(path, &image, error)) return std::string();
  const size_t block = FindKeyBlock(image, path, error);
  if (block == std::string::npos) return std::string();
  uint32_t stamped = 0;
  std::memcpy(&stamped, image.data() + block + offsetof(StubKeyBlock, stamped), sizeof stamped);
  // Any value other than KeyBlockStampedWord, including leftover bytes, reads as "unstamped".
  return stamped == KeyBlockStampedWord ? "stamped" : "unstamped";
}

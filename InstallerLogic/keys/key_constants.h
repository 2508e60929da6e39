#pragma once
// The stub's keys: all of it public material, held in one block of the
// image's read-only data. The block opens with a marker so that
// `qzbundle stamp` can find it in a built Stub.exe and write a vendor's keys
// into a copy before the copy is signed and sealed; the values stay
// constants of the image, nothing is read from outside it at run time.
//
// A build with -DSTUB_KEY_DIR fills the block when it is compiled. A release
// build leaves it unstamped (all zero), and a stub whose block was never
// stamped refuses to run rather than trust any key.
#include <cstdint>

constexpr uint32_t ArchiveKeyLength = 5000;
constexpr uint32_t KeyBlockDerCapacity = 2048;  // room for each DER public key
constexpr uint32_t KeyBlockVersion = 1;
// 32 bytes, unique in the image; qzbundle stamp looks for it.
constexpr char KeyBlockMarker[32] = "QZSTUB KEY BLOCK, STAMP HERE:v1";
// The `stamped` word of a block that holds keys ("KEYS").
constexpr uint32_t KeyBlockStampedWord = 0x5359454B;

struct StubKeyBlock {
  char marker[32];
  uint32_t version;
  uint32_t stamped;  // KeyBlockStampedWord, or 0 in an unstamped release
  uint32_t imageKeyLength;
  uint32_t rootKeyLength;
  uint8_t attachmentKey;
  uint8_t padding[3];
  uint8_t archiveKey[ArchiveKeyLength];
  uint8_t imageKey[KeyBlockDerCapacity];
  uint8_t rootKey[KeyBlockDerCapacity];
};
// Byte offsets qzbundle writes at, relative to the marker.
static_assert(sizeof(StubKeyBlock) == 52 + ArchiveKeyLength + 2 * KeyBlockDerCapacity, "packed layout");

// True when the block holds keys.
bool AreStubKeysStamped();

// XOR byte of every attachment payload.
extern const uint8_t& AttachmentKey;

// Key stream material of the inner archive's scrambling.
extern const uint8_t (&ArchiveKey)[ArchiveKeyLength];

// DER SubjectPublicKeyInfo of the RSA key that signs installer images.
extern const uint8_t* const ImageVerificationKey;
extern const uint32_t& ImageVerificationKeyLength;

// DER SubjectPublicKeyInfo of the RSA root key that signs key records.
extern const uint8_t* const KeyRecordRootKey;
extern const uint32_t& KeyRecordRootKeyLength;

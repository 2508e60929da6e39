#pragma once
// The stub's build-time keys, generated from the key directory chosen when
// the build is configured. All of it is public material.
#include <cstdint>

// XOR byte of every attachment payload.
extern const uint8_t AttachmentKey;

// Key stream material of the inner archive's scrambling.
constexpr uint32_t ArchiveKeyLength = 5000;
extern const uint8_t ArchiveKey[ArchiveKeyLength];

// DER SubjectPublicKeyInfo of the RSA key that signs installer images.
extern const uint8_t ImageVerificationKey[];
extern const uint32_t ImageVerificationKeyLength;

// DER SubjectPublicKeyInfo of the RSA root key that signs key records.
extern const uint8_t KeyRecordRootKey[];
extern const uint32_t KeyRecordRootKeyLength;

#pragma once
// The public key record that carries an inner archive's signing key, signed
// by the root key. Integers are signed 32-bit little-endian:
//   0       4 bytes  goal (purpose code, four ASCII characters)
//   4       32 bits  expiry, seconds since 1970
//   8       32 bits  keyLength k
//   12      k bytes  key, DER SubjectPublicKeyInfo of an RSA key
//   12 + k  32 bits  signatureLength s
//   16 + k  s bytes  RSA-PSS SHA-256 signature over goal, expiry and key as stored
// Bytes behind the signature are ignored.
#include <cstddef>

constexpr size_t KeyRecordGoalLength = 4;
constexpr size_t KeyRecordMinimumSize = 16;  // the fixed fields with k = s = 0

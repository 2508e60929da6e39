#pragma once
// Writes a public key record: the 4-character goal, the expiry (seconds since
// 1970, signed 32-bit), the key length, the DER SubjectPublicKeyInfo of an
// RSA key, the signature length and an RSA-PSS / SHA-256 signature (salt as
// long as the digest) made with the root key over goal, expiry and key. The
// integers are little-endian. This is the format the stub's OpenPublicKeyRecord
// checks against its KeyRecordRootKey.
#include <cstdint>
#include <string>

// `publicKeyDer`: DER SubjectPublicKeyInfo of an RSA key. `rootPrivateKeyDer`:
// the root key, PKCS#8 DER. Throws std::runtime_error when `goal4` is not four
// characters long or a key does not decode as an RSA key.
std::string MakePublicKeyRecord(const std::string& goal4, int32_t expiry, const std::string& publicKeyDer,
                                const std::string& rootPrivateKeyDer);

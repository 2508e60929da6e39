#pragma once
// A public key wrapped with its purpose code (goal), an expiry time and the
// root key's signature over all three:
//   goal (4 bytes) | expiry (int32) | keyLength k (int32) | key (k bytes, DER
//   SubjectPublicKeyInfo) | signatureLength s (int32) | signature (s bytes)
// Integers are little-endian. The signature is RSA-PSS over SHA-256 of goal,
// expiry and key as stored, made with the root key; bytes behind it are
// ignored.
#include <cstdint>
#include <memory>
#include <string>

#include <cryptopp/rsa.h>

#include "support/debug_log.h"

// Checks the record and returns the key it carries; null when the record is
// short, has another goal than the first four characters of `expectedGoal`,
// has expired (only with `checkExpiry`), is truncated or malformed, is not
// signed by the root key `rootKeyDer` (DER SubjectPublicKeyInfo: the stub
// passes its built-in root key, qzbundle a key directory's; an empty or
// undecodable one signs nothing), or carries a key that does not decode.
// Every refusal but the first writes one debug-log line, to `logSink` too
// when it is set. Never throws.
std::unique_ptr<CryptoPP::RSAFunction> OpenPublicKeyRecord(const uint8_t* record, int32_t recordSize,
                                                           const char* expectedGoal, bool checkExpiry,
                                                           const std::string& rootKeyDer,
                                                           const LogSink& logSink = LogSink());

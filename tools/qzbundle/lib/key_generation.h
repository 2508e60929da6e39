#pragma once
// Makes a complete key directory (see key_directory.h) with fresh random
// keys: the archive signer's key record is signed by the new root key for the
// goal "IBND" and expires `validitySeconds` from now.
#include <cstdint>
#include <string>

#include "key_directory.h"

constexpr int64_t KeyRecordValiditySeconds = 10LL * 36525 * 86400 / 100;  // 10 years

// New keys in memory. Throws std::runtime_error when key generation fails.
KeyDirectory GenerateKeys(int64_t nowSeconds, int64_t validitySeconds = KeyRecordValiditySeconds);

// Writes `keys` as the directory `dir`, which must not exist or be empty. The
// files are written into a temporary directory beside `dir` that is then
// renamed, so a failure leaves no partial key directory. False with *error.
bool WriteKeyDirectory(const std::string& dir, const KeyDirectory& keys, std::string* error);

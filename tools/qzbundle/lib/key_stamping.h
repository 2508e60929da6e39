#pragma once
// Writes a key directory's public keys into the key block of a built stub,
// so that a vendor turns the released Stub.exe into a stub that trusts only
// their keys, without a compiler. The copy must then be signed and sealed
// (the block lies in the image's signed bytes).
#include <string>

#include "key_directory.h"

// Reads the stub at `stubPath`, finds its one key block by its marker, fills
// it with `keys` (attachment key, archive key, image and root public keys)
// and writes the result to `outPath` (all or nothing). A block that already
// holds keys is overwritten. False with `*error` when there is no block,
// more than one, an unknown version, or a key that does not fit.
bool StampStubKeys(const std::string& stubPath, const KeyDirectory& keys, const std::string& outPath,
                   std::string* error);

// What the stub at `path` carries: "unstamped", "stamped", or "" with
// `*error` when it has no readable key block.
std::string DescribeStubKeyBlock(const std::string& path, std::string* error);

/*
 * Copies the linked-in key constants, by their stated lengths, into the ArchiveKeys the inner
 * archive is read with.
 */
#include "launcher/built_in_keys.h"

#include "keys/key_constants.h"

ArchiveKeys BuiltInArchiveKeys() {
  return ArchiveKeys{std::string(reinterpret_cast<const char*>(ArchiveKey), ArchiveKeyLength),
                     std::string(reinterpret_cast<const char*>(KeyRecordRootKey), KeyRecordRootKeyLength)};
}

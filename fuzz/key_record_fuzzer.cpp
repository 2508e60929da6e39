// OpenPublicKeyRecord on any bytes, against the development root key: with
// and without the expiry check, for the goal the stub asks for and another.
// Lengths near 2^31 must be refused without reading past the record; a key
// that comes back must be usable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <cryptopp/integer.h>

#include "fuzz_support.h"
#include "keys/key_constants.h"
#include "signature/public_key_record.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InitializeHarness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return 0;
  // An exact-size copy, so that any read behind the record is caught.
  std::vector<uint8_t> record(data, data + size);
  const uint8_t* bytes = record.empty() ? nullptr : record.data();
  static const std::string rootKey(reinterpret_cast<const char*>(KeyRecordRootKey), KeyRecordRootKeyLength);
  for (const char* goal : {"IBND", "AVSG"}) {
    for (bool checkExpiry : {false, true}) {
      auto key = OpenPublicKeyRecord(bytes, static_cast<int32_t>(size), goal, checkExpiry, rootKey);
      if (key) {
        if (std::memcmp(bytes, goal, 4) != 0) std::abort();
        if (key->GetModulus().IsZero()) std::abort();
      }
    }
  }
  fuzz::ClearDebugLog();
  return 0;
}

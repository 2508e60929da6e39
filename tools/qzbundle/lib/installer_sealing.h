#pragma once
// Makes an installer: a copy of the stub whose bundle section (.QZBNDL, the
// last PE section) holds, in this order,
//   "_SG1"  signature record over the bytes in front of its own payload
//   "_SG2"  signature record over the bytes in front of its own payload
//           (so it covers "_SG1" too); this is the one the stub checks
//   "TYPE"  the run mode text
//   "LOAD"  the setup program, copied in pieces (it may be hundreds of MB)
// The section is grown by all four records before anything is signed, so
// the signed headers already describe the finished file. Signed the
// header-neutral way, the installer still verifies after it has been signed
// with a certificate.
#include <cstdint>
#include <functional>
#include <string>

#include "key_directory.h"
#include "signature/image_signed_bytes.h"

struct SealRequest {
  std::string stubPath;  // PE image without a certificate table or bundle section
  std::string runType;   // payload of "TYPE"
  std::string loadPath;  // the setup program, payload of "LOAD"
  std::string outPath;   // the installer to write
  SignedBytesWay signingWay = SignedBytesWay::Plain;
};

// Writes the installer (UTF-8 paths) through a temporary file beside
// `outPath` that replaces it only once it is complete and its "_SG2"
// signature checks out; on failure nothing is left behind. `progress`, when
// given, is called with the bytes of "LOAD" copied so far and their total.
// False with *error.
bool SealInstaller(const SealRequest& request, const KeyDirectory& keys,
                   const std::function<void(uint64_t done, uint64_t total)>& progress, std::string* error);

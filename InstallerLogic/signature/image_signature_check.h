#pragma once
// The check of an image signature that the stub and qzbundle share: an RSA
// signature (PKCS #1 v1.5, SHA-1) by an image key over the signed bytes of a
// file (signature/image_signed_bytes.h), tried the plain way and, when that
// does not hold, the header-neutral way. The caller gives the key: the stub
// its built-in image key, qzbundle the key of a key directory.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "signature/image_signed_bytes.h"

// What one way's check reads: the open image, where its signed bytes end (the
// offset of the signature record's payload) and the signature bytes.
struct SignatureInput {
  platform::File* file = nullptr;
  uint32_t signedEnd = 0;
  std::vector<uint8_t> signature;
};

// Delivers the input for the next way tried; false when there is nothing to
// check, which ends the check. Called once per way, so that a caller may read
// the signature record anew for each.
using SignatureInputReader = std::function<bool(SignatureInput* input)>;

// The ways a check tries, in order.
enum class SignatureWays { Plain, HeaderNeutral, PlainThenHeaderNeutral };

// How one way ended.
enum class SignatureWayOutcome {
  NotTried,     // not asked for, or an earlier way held
  NoInput,      // the reader had nothing to check
  Holds,        // the signature verifies
  Refused,      // header-neutral: signed end below the minimum, or no image layout (see `bytes`)
  Unreadable,   // the file could not be positioned, or its header ranges not read (see `bytes`)
  DoesNotHold,  // the verifier ran, or could not be set up, and refused (see `error`)
};

struct SignatureWayResult {
  SignatureWayOutcome outcome = SignatureWayOutcome::NotTried;
  // How feeding the signed bytes ended. A file shorter than its signed end
  // is fed as far as it goes and verified; the signature then does not match.
  SignedBytesResult bytes = SignedBytesResult::Complete;
  std::string error;  // DoesNotHold: the verifier's (or the key decoder's) complaint
};

struct ImageSignatureResult {
  SignatureWayResult plain;
  SignatureWayResult headerNeutral;

  bool Holds() const {
    return plain.outcome == SignatureWayOutcome::Holds || headerNeutral.outcome == SignatureWayOutcome::Holds;
  }
};

// Checks the image signature the given ways with the RSA public key
// `imageKeyDer` (DER SubjectPublicKeyInfo), which is decoded for each way
// tried (a key that does not decode makes the way DoesNotHold). Only reads
// the file; nothing throws.
ImageSignatureResult CheckImageSignature(const std::string& imageKeyDer, SignatureWays ways,
                                         const SignatureInputReader& read);

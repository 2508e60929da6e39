#pragma once
// The check every installer image (and every extracted setup program) must
// pass before the stub trusts it: an RSA signature (PKCS #1 v1.5, SHA-1) by
// the image key over the file's bytes in front of its "_SG2" attachment.
// The "_SG2" payload is JSON text whose member "sign" holds the signature in
// hex.
//
// Two ways of hashing: the plain way takes every byte from the start of the
// file up to the "_SG2" payload; the header-neutral way leaves out the PE
// header fields that adding the bundle section and signing the file with a
// certificate change (SignatureExcludedRanges), so that an image signed that
// way still verifies after it has been signed with a certificate.
//
// The check itself is signature/image_signature_check.h, which qzbundle's
// verification shares; this is the stub's use of it, with the image key the
// executable was built (or stamped) with.
#include "platform/wide_string.h"

// True when the image at `path` carries a signature that verifies.
// `excludeHeaders` false (what callers pass) tries the plain way and, when it
// fails, the header-neutral way; true tries the header-neutral way only. A
// failure of the header-neutral way with a signature error logs
// "Signature not valid: %s\n"; every other failure is silent. The file is
// only read; nothing throws.
bool ValidateImage(WideString path, bool excludeHeaders);

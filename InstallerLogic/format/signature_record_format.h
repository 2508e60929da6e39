#pragma once
// The image signature record "_SG2" (and "_SG1" in an installer): JSON text
// {"sign":"<hex>"} whose member "sign" holds the RSA signature (PKCS #1 v1.5,
// SHA-1), two hex digits per byte. The signature covers the image bytes in
// front of the record's payload: all of them (the plain way), or all but five
// PE header ranges (the header-neutral way, which stays valid after the file
// is signed with a certificate).
#include <cstdint>

constexpr const char* SignatureMember = "sign";
// The header-neutral way needs at least the headers in front of the record.
constexpr uint32_t MinimumHeaderNeutralEnd = 0x200;  // 512

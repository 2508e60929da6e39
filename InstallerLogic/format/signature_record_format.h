#pragma once
// The image signature record "_SG2": JSON text whose member "sign" holds the
// RSA signature (PKCS #1 v1.5, SHA-1) in hex. The signature covers the image
// bytes in front of the record's payload.

constexpr const char* SignatureMember = "sign";

#pragma once
// Reading an image signature record ("_SG2", "_SG1"): JSON text whose member
// "sign" holds the signature in hex. Shared by the stub's image validation
// and qzbundle's verification report, so both decode a record alike.
#include <cstdint>
#include <string>
#include <vector>

// The "sign" member of the record text: empty when the text is empty or not
// a JSON object, or the member is missing, not a string or empty. The JSON
// reader prints its complaints about the text to standard output.
std::string ReadSignatureMember(const std::string& recordText);

// The signature bytes of the "sign" text: two hex digits per byte, as
// HexDecode reads them; a last odd digit is ignored.
std::vector<uint8_t> DecodeSignatureHex(const std::string& signText);

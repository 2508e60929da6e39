/*
 * Reads the hex signature out of a JSON signature record and decodes it to bytes.
 */
#include "signature/signature_record.h"

#include "format/signature_record_format.h"
#include "json/json_value.h"
#include "signature/hex_decode.h"

std::string ReadSignatureMember(const std::string& recordText) {
  JsonObject record;
  if (!recordText.empty()) {
    JsonValue value;
    value.parse(recordText);
    record = value.asObject();
  }
  return record[SignatureMember].asString();
}

std::vector<uint8_t> DecodeSignatureHex(const std::string& signText) {
  // For "A7B" the vector holds one byte, 0xA7; HexDecode never reaches the 'B'.
  std::vector<uint8_t> signature(signText.size() / 2);
  HexDecode(signature.data(), signText.c_str(), signature.size());
  return signature;
}

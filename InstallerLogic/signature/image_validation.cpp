#include "signature/image_validation.h"

#include <cstdint>
#include <exception>
#include <string>

#include "container/attachment_reader.h"
#include "format/attachment_format.h"
#include "keys/key_constants.h"
#include "platform/platform.h"
#include "signature/image_signature_check.h"
#include "signature/signature_record.h"
#include "support/debug_log.h"

bool ValidateImage(WideString path, bool excludeHeaders) {
  // Each way reads the "_SG2" record anew and opens the file again (the
  // file is closed before the next way opens it).
  platform::File file;
  const auto readInput = [&path, &file](SignatureInput* input) {
    file.Close();
    int32_t signedEnd = 0;
    try {
      const std::string signText = ReadSignatureMember(ReadAttachmentEx(path, ImageSignatureTag, &signedEnd));
      if (signText.empty()) return false;
      input->signature = DecodeSignatureHex(signText);
    } catch (const std::exception&) {
      return false;  // out of memory while reading the record
    }
    if (!file.Open(path, platform::OpenMode::SharedRead)) return false;
    input->file = &file;
    input->signedEnd = signedEnd < 0 ? 0 : static_cast<uint32_t>(signedEnd);
    return true;
  };
  const std::string imageKey(reinterpret_cast<const char*>(ImageVerificationKey), ImageVerificationKeyLength);
  const ImageSignatureResult result = CheckImageSignature(
      imageKey, excludeHeaders ? SignatureWays::HeaderNeutral : SignatureWays::PlainThenHeaderNeutral,
      readInput);
  if (result.Holds()) return true;
  // Only the header-neutral way's failures are logged, and not its refusals.
  switch (result.headerNeutral.outcome) {
    case SignatureWayOutcome::Unreadable:
      DebugLog("Signature not valid: %s\n", "Unable to read PE file");
      break;
    case SignatureWayOutcome::DoesNotHold:
      DebugLog("Signature not valid: %s\n", result.headerNeutral.error.c_str());
      break;
    case SignatureWayOutcome::NotTried:
    case SignatureWayOutcome::NoInput:
    case SignatureWayOutcome::Holds:
    case SignatureWayOutcome::Refused:
      break;
  }
  return false;
}

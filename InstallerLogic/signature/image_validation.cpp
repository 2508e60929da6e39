#include "signature/image_validation.h"

#include <cryptopp/filters.h>
#include <cryptopp/pkcspad.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "container/attachment_reader.h"
#include "format/attachment_format.h"
#include "platform/platform.h"
#include "signature/image_signed_bytes.h"
#include "signature/signature_record.h"
#include "keys/key_constants.h"
#include "support/debug_log.h"

namespace {

// The "sign" member of the image's "_SG2" record; `*signedEnd` receives the
// record payload's file offset. Empty when there is no record or no usable
// member.
std::string ReadSignatureText(const WideString& path, int32_t* signedEnd) {
  return ReadSignatureMember(ReadAttachmentEx(path, ImageSignatureTag, signedEnd));
}

// Streams the signed bytes of the open image and the signature through the
// verifier. Returns normally when the signature holds, false for the silent
// refusals of the header-neutral way, and throws (a std::exception) for every
// other failure, a signature that does not match included.
bool VerifyImageSignature(platform::File& file, int32_t signedEnd, const std::vector<uint8_t>& signature,
                          bool excludeHeaders) {
  using namespace CryptoPP;
  RSAFunction key;
  StringSource keySource(ImageVerificationKey, ImageVerificationKeyLength, true);
  key.Load(keySource);
  RSASS<PKCS1v15, SHA1>::Verifier verifier(key);
  SignatureVerificationFilter filter(verifier, nullptr, SignatureVerificationFilter::THROW_EXCEPTION);

  const SignedBytesWay way = excludeHeaders ? SignedBytesWay::HeaderNeutral : SignedBytesWay::Plain;
  switch (FeedSignedImageBytes(file, signedEnd < 0 ? 0 : static_cast<uint32_t>(signedEnd), way, filter)) {
    case SignedBytesResult::SignedEndTooSmall:
    case SignedBytesResult::NoImageLayout:
      return false;
    case SignedBytesResult::Unseekable:
    case SignedBytesResult::RangesOutOfOrder:
    case SignedBytesResult::HeadersUnreadable:
      throw std::length_error("Unable to read PE file");
    case SignedBytesResult::Complete:
    case SignedBytesResult::ShortFile:  // not an error here: the signature then does not match
      break;
  }
  filter.Put(signature.data(), signature.size());
  filter.MessageEnd();  // throws SignatureVerificationFailed on a mismatch
  return true;
}

}  // namespace

bool ValidateImage(WideString path, bool excludeHeaders) {
  int32_t signedEnd = 0;
  std::string signText;
  try {
    signText = ReadSignatureText(path, &signedEnd);
  } catch (const std::exception&) {
    return false;  // out of memory while reading the record
  }
  if (signText.empty()) return false;

  bool retry = false;
  {
    platform::File file;
    if (!file.Open(path, platform::OpenMode::SharedRead)) return false;
    try {
      return VerifyImageSignature(file, signedEnd, DecodeSignatureHex(signText), excludeHeaders);
    } catch (const std::exception& error) {
      if (excludeHeaders) {
        DebugLog("Signature not valid: %s\n", error.what());
        return false;
      }
      retry = true;
    } catch (...) {
      if (excludeHeaders) {
        DebugLog("Signature not valid: %s\n", "unknown error");
        return false;
      }
      retry = true;
    }
  }  // the file is closed before the retry opens it again
  return retry && ValidateImage(path, true);
}

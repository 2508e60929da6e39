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
#include "container/pe_image.h"
#include "format/attachment_format.h"
#include "format/signature_record_format.h"
#include "json/json_value.h"
#include "platform/platform.h"
#include "signature/hex_decode.h"
#include "keys/key_constants.h"
#include "support/debug_log.h"

namespace {

constexpr size_t ReadBufferSize = 0x10000;  // 64 KiB, allocated per call

// The "sign" member of the image's "_SG2" record; `*signedEnd` receives the
// record payload's file offset. Empty when there is no record, the text is
// not a JSON object, or the member is missing, not a string or empty.
std::string ReadSignatureText(const WideString& path, int32_t* signedEnd) {
  JsonObject record;
  const std::string text = ReadAttachmentEx(path, ImageSignatureTag, signedEnd);
  if (!text.empty()) {
    JsonValue value;
    value.parse(text);
    record = value.asObject();
  }
  return record[SignatureMember].asString();
}

// Puts the next `size` bytes of `file` into `filter`, reading them in pieces
// of at most the buffer's size. Bytes that cannot be read whole raise
// std::length_error.
void PutFileBytesWhole(platform::File& file, uint64_t size, std::vector<uint8_t>& buffer,
                       CryptoPP::SignatureVerificationFilter& filter) {
  while (size != 0) {
    const size_t piece = size < buffer.size() ? static_cast<size_t>(size) : buffer.size();
    if (file.Read(buffer.data(), piece) != piece) {
      throw std::length_error("Unable to read PE file");
    }
    filter.Put(buffer.data(), piece);
    size -= piece;
  }
}

// Streams the signed bytes of the open image and the signature through the
// verifier. Returns normally when the signature holds, false for the silent
// refusals of the header-neutral way, and throws (a std::exception) for every
// other failure, a signature that does not match included.
bool VerifyImageSignature(platform::File& file, int32_t signedEnd,
                          const std::vector<uint8_t>& signature, bool excludeHeaders) {
  using namespace CryptoPP;
  std::vector<uint8_t> buffer(ReadBufferSize);

  RSAFunction key;
  StringSource keySource(ImageVerificationKey, ImageVerificationKeyLength, true);
  key.Load(keySource);
  RSASS<PKCS1v15, SHA1>::Verifier verifier(key);
  SignatureVerificationFilter filter(verifier, nullptr,
                                     SignatureVerificationFilter::THROW_EXCEPTION);

  // Bytes still to hash behind the current position.
  int64_t remaining = signedEnd;
  if (excludeHeaders) {
    if (signedEnd < static_cast<int32_t>(MinimumHeaderNeutralEnd)) return false;
    std::vector<ByteRange> ranges;
    if (!SignatureExcludedRanges(file, &ranges) || ranges.size() < 2) return false;
    if (!file.Seek(0, platform::SeekFrom::Begin)) throw std::length_error("Unable to read PE file");
    // Hash the gap in front of each range, then step over the range. The
    // ranges come in file order; one that overlaps its predecessor or reaches
    // past the signed end makes the layout unreadable.
    uint64_t position = 0;
    for (const ByteRange& range : ranges) {
      const uint64_t rangeEnd = static_cast<uint64_t>(range.offset) + range.length;
      if (range.offset < position || rangeEnd > static_cast<uint64_t>(signedEnd)) {
        throw std::length_error("Unable to read PE file");
      }
      PutFileBytesWhole(file, range.offset - position, buffer, filter);
      if (!file.Seek(range.length, platform::SeekFrom::Current)) {
        throw std::length_error("Unable to read PE file");
      }
      position = rangeEnd;
    }
    remaining = signedEnd - static_cast<int64_t>(position);
  }

  // The rest up to the signed end. A file that ends early is not an error
  // here: the signature then does not match.
  while (remaining > 0) {
    const size_t wanted =
        remaining < static_cast<int64_t>(buffer.size()) ? static_cast<size_t>(remaining) : buffer.size();
    const size_t got = file.Read(buffer.data(), wanted);
    if (got == 0) break;
    filter.Put(buffer.data(), got);
    remaining -= static_cast<int64_t>(got);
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
      // Two digits per byte; a last odd digit is ignored.
      std::vector<uint8_t> signature(signText.size() / 2);
      HexDecode(signature.data(), signText.c_str(), signature.size());
      return VerifyImageSignature(file, signedEnd, signature, excludeHeaders);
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

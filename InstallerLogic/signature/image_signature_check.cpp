/*
 * Runs the image signature check one way at a time. TryWay asks the reader for fresh input, and
 * CheckOneWay decodes the key, feeds the signed bytes and then the signature into a SHA-1 PKCS #1
 * v1.5 verifier, and maps how feeding ended onto an outcome. CheckImageSignature picks which ways
 * run.
 */
#include "signature/image_signature_check.h"

#include <cryptopp/filters.h>
#include <cryptopp/pkcspad.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <exception>

namespace {

// Streams the signed bytes and the signature through a verifier with the key.
SignatureWayResult CheckOneWay(const std::string& imageKeyDer, SignedBytesWay way,
                               const SignatureInput& input) {
  using namespace CryptoPP;
  SignatureWayResult result;
  try {
    RSAFunction key;
    StringSource keySource(imageKeyDer, true);
    key.Load(keySource);
    RSASS<PKCS1v15, SHA1>::Verifier verifier(key);
    // With THROW_EXCEPTION and no attached sink, a mismatch shows only as an exception from
    // MessageEnd, so the catch below is where verification fails.
    SignatureVerificationFilter filter(verifier, nullptr, SignatureVerificationFilter::THROW_EXCEPTION);
    result.bytes = FeedSignedImageBytes(*input.file, input.signedEnd, way, filter);
    switch (result.bytes) {
      case SignedBytesResult::SignedEndTooSmall:
      case SignedBytesResult::NoImageLayout:
        result.outcome = SignatureWayOutcome::Refused;
        return result;
      case SignedBytesResult::Unseekable:
      case SignedBytesResult::RangesOutOfOrder:
      case SignedBytesResult::HeadersUnreadable:
        result.outcome = SignatureWayOutcome::Unreadable;
        return result;
      case SignedBytesResult::Complete:
      case SignedBytesResult::ShortFile:
        break;
    }
    // SIGNATURE_AT_BEGIN is not among the flags, so the filter takes the last bytes put as the
    // signature; it must follow the signed bytes.
    filter.Put(input.signature.data(), input.signature.size());
    filter.MessageEnd();  // throws SignatureVerificationFailed on a mismatch
    result.outcome = SignatureWayOutcome::Holds;
  } catch (const std::exception& error) {
    result.outcome = SignatureWayOutcome::DoesNotHold;
    result.error = error.what();
  } catch (...) {
    result.outcome = SignatureWayOutcome::DoesNotHold;
    result.error = "unknown error";
  }
  return result;
}

SignatureWayResult TryWay(const std::string& imageKeyDer, SignedBytesWay way,
                          const SignatureInputReader& read) {
  SignatureInput input;
  // A reader that reports success without a file is treated like one with nothing to check.
  if (!read(&input) || input.file == nullptr) {
    SignatureWayResult result;
    result.outcome = SignatureWayOutcome::NoInput;
    return result;
  }
  return CheckOneWay(imageKeyDer, way, input);
}

}  // namespace

ImageSignatureResult CheckImageSignature(const std::string& imageKeyDer, SignatureWays ways,
                                         const SignatureInputReader& read) {
  ImageSignatureResult result;
  if (ways != SignatureWays::HeaderNeutral) {
    result.plain = TryWay(imageKeyDer, SignedBytesWay::Plain, read);
    // Only a way that was read and did not hold leads on to the next.
    const bool goOn = ways == SignatureWays::PlainThenHeaderNeutral &&
                      result.plain.outcome != SignatureWayOutcome::Holds &&
                      result.plain.outcome != SignatureWayOutcome::NoInput;
    // With PlainThenHeaderNeutral, a plain DoesNotHold or Unreadable goes on to the header-neutral
    // way; a plain Holds or NoInput returns with headerNeutral left NotTried.
    if (!goOn) return result;
  }
  result.headerNeutral = TryWay(imageKeyDer, SignedBytesWay::HeaderNeutral, read);
  return result;
}

#pragma once
// The bytes an image signature covers, fed in file order to a signer or a
// verifier: every byte of [0, signedEnd) the plain way; the same less the
// five PE header ranges of SignatureExcludedRanges the header-neutral way.
// The one definition of the signed bytes, for the stub's check and for
// qzbundle's signing and verification.
#include <cstdint>

#include "platform/platform.h"

namespace CryptoPP {
class BufferedTransformation;
}

enum class SignedBytesWay { Plain, HeaderNeutral };

// How feeding the signed bytes ended.
enum class SignedBytesResult {
  Complete,           // every signed byte was fed
  ShortFile,          // the file ends in front of signedEnd; what it holds was fed
  Unseekable,         // the file could not be positioned at its start
  SignedEndTooSmall,  // header-neutral: signedEnd is below MinimumHeaderNeutralEnd
  NoImageLayout,      // header-neutral: not an image whose excluded ranges can be found
  RangesOutOfOrder,   // header-neutral: a range overlaps its predecessor or passes signedEnd
  HeadersUnreadable,  // header-neutral: the bytes between two ranges cannot be read whole
};

// Feeds the signed bytes of `file` into `sink`, from the file's start, in
// pieces of at most 64 KiB. Nothing is fed for the three header-neutral
// refusals found before reading (too small, no layout).
SignedBytesResult FeedSignedImageBytes(platform::File& file, uint32_t signedEnd, SignedBytesWay way,
                                       CryptoPP::BufferedTransformation& sink);

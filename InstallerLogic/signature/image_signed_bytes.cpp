#include "signature/image_signed_bytes.h"

#include <cryptopp/cryptlib.h>

#include <vector>

#include "container/pe_image.h"
#include "format/signature_record_format.h"

namespace {

constexpr size_t ReadBufferSize = 0x10000;  // 64 KiB, allocated per call

// Feeds the next `size` bytes of `file`; false when fewer arrive (those that
// did arrive are fed).
bool FeedFileBytes(platform::File& file, uint64_t size, std::vector<uint8_t>& buffer,
                   CryptoPP::BufferedTransformation& sink) {
  while (size != 0) {
    const size_t piece = size < buffer.size() ? static_cast<size_t>(size) : buffer.size();
    const size_t got = file.Read(buffer.data(), piece);
    sink.Put(buffer.data(), got);
    if (got != piece) return false;
    size -= piece;
  }
  return true;
}

}  // namespace

SignedBytesResult FeedSignedImageBytes(platform::File& file, uint32_t signedEnd, SignedBytesWay way,
                                       CryptoPP::BufferedTransformation& sink) {
  std::vector<ByteRange> ranges;
  if (way == SignedBytesWay::HeaderNeutral) {
    if (signedEnd < MinimumHeaderNeutralEnd) return SignedBytesResult::SignedEndTooSmall;
    if (!SignatureExcludedRanges(file, &ranges) || ranges.size() < 2) {
      return SignedBytesResult::NoImageLayout;
    }
  }
  if (!file.Seek(0, platform::SeekFrom::Begin)) return SignedBytesResult::Unseekable;

  std::vector<uint8_t> buffer(ReadBufferSize);
  // Hash the gap in front of each range, then step over the range. The
  // ranges come in file order; one that overlaps its predecessor or reaches
  // past the signed end makes the layout unreadable.
  uint64_t position = 0;
  for (const ByteRange& range : ranges) {
    const uint64_t rangeEnd = static_cast<uint64_t>(range.offset) + range.length;
    if (range.offset < position || rangeEnd > signedEnd) return SignedBytesResult::RangesOutOfOrder;
    if (!FeedFileBytes(file, range.offset - position, buffer, sink) ||
        !file.Seek(range.length, platform::SeekFrom::Current)) {
      return SignedBytesResult::HeadersUnreadable;
    }
    position = rangeEnd;
  }
  return FeedFileBytes(file, signedEnd - position, buffer, sink) ? SignedBytesResult::Complete
                                                                 : SignedBytesResult::ShortFile;
}

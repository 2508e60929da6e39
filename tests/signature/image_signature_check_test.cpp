// The image signature check the stub and qzbundle share, with the key given
// by the caller: which ways it tries, in which order, what each way reports,
// and how often it asks for its input.
#include "signature/image_signature_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/archive_fixture.h"
#include "common/signed_image_fixture.h"
#include "common/test_files.h"

namespace {

using Outcome = SignatureWayOutcome;

// A file to check and the input the reader hands out for it.
struct Subject {
  std::string bytes;
  uint32_t signedEnd = 0;
  // The signature bytes handed to the check for this file.
  std::string signature;
};

// Signs exactly the message SignedMessage builds for `way` with the development image key. Such a
// signature should hold only when checked the same way.
Subject Signed(SigningWay way) {
  const SignedImage image = MakeSignedImage(way);
  return {image.bytes, image.signedEnd,
          SignWithDevImageKey(SignedMessage(image.bytes, image.signedEnd, way))};
}

struct Case {
  const char* name;
  Subject subject;
  std::string keyDer;
  SignatureWays ways;
  bool giveInput;
  Outcome plain, headerNeutral;
  SignedBytesResult plainBytes, headerNeutralBytes;
  // The callback runs once for each way that is tried, but a first way that gets no input ends the
  // check. So this is 1 or 2.
  int reads;  // how often the check asked for its input
};

TEST(ImageSignatureCheck, WaysOutcomesAndReads) {
  const std::string devKey = DevKeys().imagePublicDer;
  // A real key that did not sign these images, so its failure is a signature mismatch, not a
  // decoding failure.
  const std::string otherKey = DevKeys().rootPublicDer;
  const Subject plain = Signed(SigningWay::Plain);
  const Subject neutral = Signed(SigningWay::HeaderNeutral);
  // 4096 'x' bytes have no PE layout, and 512 bytes of 0x01 serve as a signature that cannot hold.
  const Subject notAnImage{std::string(4096, 'x'), 3000, std::string(512, '\1')};
  Subject tooShortForHeaderNeutral = notAnImage;
  // A signed end of 100 is below 512. The expected SignedEndTooSmall, not NoImageLayout, shows
  // that the size test comes before the layout test.
  tooShortForHeaderNeutral.signedEnd = 100;
  Subject shorterThanSignedEnd = plain;
  // Claims 10 more signed bytes than the file has.
  shorterThanSignedEnd.signedEnd = uint32_t(plain.bytes.size() + 10);

  constexpr auto Done = SignedBytesResult::Complete;
  // An empty key does not stop the check early: both ways still run and fail.
  const Case cases[] = {
      {"plain signature: the plain way holds, the other is not tried", plain, devKey,
       SignatureWays::PlainThenHeaderNeutral, true, Outcome::Holds, Outcome::NotTried, Done, Done, 1},
      {"header-neutral signature: the plain way fails, the header-neutral way holds", neutral, devKey,
       SignatureWays::PlainThenHeaderNeutral, true, Outcome::DoesNotHold, Outcome::Holds, Done, Done, 2},
      {"another key: neither way holds", neutral, otherKey, SignatureWays::PlainThenHeaderNeutral, true,
       Outcome::DoesNotHold, Outcome::DoesNotHold, Done, Done, 2},
      {"no key: each way fails at decoding it", plain, std::string(), SignatureWays::PlainThenHeaderNeutral,
       true, Outcome::DoesNotHold, Outcome::DoesNotHold, Done, Done, 2},
      {"header-neutral way alone, on a plain signature", plain, devKey, SignatureWays::HeaderNeutral, true,
       Outcome::NotTried, Outcome::DoesNotHold, Done, Done, 1},
      {"plain way alone, on a header-neutral signature", neutral, devKey, SignatureWays::Plain, true,
       Outcome::DoesNotHold, Outcome::NotTried, Done, Done, 1},
      {"no input: the check ends at the first way", plain, devKey, SignatureWays::PlainThenHeaderNeutral,
       false, Outcome::NoInput, Outcome::NotTried, Done, Done, 1},
      {"not an image: the header-neutral way refuses", notAnImage, devKey,
       SignatureWays::PlainThenHeaderNeutral, true, Outcome::DoesNotHold, Outcome::Refused, Done,
       SignedBytesResult::NoImageLayout, 2},
      {"signed end below 512: the header-neutral way refuses", tooShortForHeaderNeutral, devKey,
       SignatureWays::PlainThenHeaderNeutral, true, Outcome::DoesNotHold, Outcome::Refused, Done,
       SignedBytesResult::SignedEndTooSmall, 2},
      {"file shorter than its signed end: fed as far as it goes, then refused", shorterThanSignedEnd, devKey,
       SignatureWays::Plain, true, Outcome::DoesNotHold, Outcome::NotTried, SignedBytesResult::ShortFile,
       Done, 1},
  };
  // One temporary directory for all cases; each case rewrites the same file name.
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WideString path = dir.File("image.exe");
    WriteFileBytes(path, c.subject.bytes);
    platform::File file;
    ASSERT_TRUE(file.Open(path, platform::OpenMode::SharedRead));
    int reads = 0;
    // Counts every request for input. Returning false stands for "no input". Otherwise it points
    // the check at the open file and copies the signature in.
    const ImageSignatureResult result = CheckImageSignature(c.keyDer, c.ways, [&](SignatureInput* input) {
      ++reads;
      if (!c.giveInput) return false;
      input->file = &file;
      input->signedEnd = c.subject.signedEnd;
      input->signature.assign(c.subject.signature.begin(), c.subject.signature.end());
      return true;
    });
    // Closed before the next case writes the same path again.
    file.Close();
    EXPECT_EQ(result.plain.outcome, c.plain);
    EXPECT_EQ(result.headerNeutral.outcome, c.headerNeutral);
    EXPECT_EQ(result.plain.bytes, c.plainBytes);
    EXPECT_EQ(result.headerNeutral.bytes, c.headerNeutralBytes);
    EXPECT_EQ(result.Holds(), c.plain == Outcome::Holds || c.headerNeutral == Outcome::Holds);
    EXPECT_EQ(reads, c.reads);
    // A way that does not hold says why; the others say nothing.
    for (const SignatureWayResult* way : {&result.plain, &result.headerNeutral}) {
      // An error text appears exactly for DoesNotHold. Holds, NotTried, NoInput and Refused all
      // leave it empty.
      EXPECT_EQ(way->error.empty(), way->outcome != Outcome::DoesNotHold) << way->error;
    }
  }
}

}  // namespace

/*
 * Produces installer images whose "_SG2" record carries an RSA signature made here with the
 * development image key, and rebuilds the message such a signature covers. MakeSignedImage grows
 * the bundle section for every record, appends "_SG1", signs everything up to that point through
 * SignedMessage, and only then appends "_SG2", "TYPE" and "LOAD". SignedMessage either takes that
 * prefix as it is or drops the ranges HeaderNeutralRanges finds in the headers, using
 * WithoutRanges. SignWithCertificate then changes a finished image the way certificate signing
 * does.
 */
#include "common/signed_image_fixture.h"

#include <cryptopp/filters.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pkcspad.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>
#include <gtest/gtest.h>

#include <cstring>

#include "bundle_section.h"
#include "common/archive_fixture.h"
#include "common/attachment_fixture.h"
#include "common/pe_fixture.h"
#include "keys/key_constants.h"

using pefixture::Get16;
using pefixture::Get32;

std::string SignWithDevImageKey(const std::string& message) {
  const KeyDirectory& keys = DevKeys();
  // Only an EXPECT: on a key mismatch the test is marked failed but a signature is still made and
  // returned.
  EXPECT_TRUE(keys.imagePublicDer.size() == ImageVerificationKeyLength &&
              std::memcmp(keys.imagePublicDer.data(), ImageVerificationKey, ImageVerificationKeyLength) == 0)
      << "the stub was not built with the development image key";
  CryptoPP::RSA::PrivateKey key;
  CryptoPP::StringSource source(keys.imagePrivateDer, true);
  key.BERDecode(source);
  CryptoPP::AutoSeededRandomPool rng;
  CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA1>::Signer signer(key);
  std::string signature;
  // With pumpAll set, the whole message goes through the filter at once; the source owns and frees
  // the filter and sink allocated here.
  CryptoPP::StringSource(message, true,
                         new CryptoPP::SignerFilter(rng, signer, new CryptoPP::StringSink(signature)));
  return signature;
}

std::string HexText(const std::string& bytes) {
  static const char Digits[] = "0123456789abcdef";
  std::string hex;
  // Going through unsigned char keeps byte >> 4 within 0 to 15: 0xA5 becomes "a5".
  for (unsigned char byte : bytes) {
    hex += Digits[byte >> 4];
    hex += Digits[byte & 0x0F];
  }
  return hex;
}

std::string SignRecordText(const std::string& hex) { return "{\"sign\":\"" + hex + "\"}"; }

std::vector<ByteRange> HeaderNeutralRanges(const std::string& image) {
  const uint32_t n = Get32(image, 0x3C);                 // e_lfanew
  const uint32_t sections = Get16(image, n + 6);         // NumberOfSections
  // SizeOfOptionalHeader is read from the image here, but `last` below assumes 224 bytes.
  const uint32_t table = n + 24 + Get16(image, n + 20);  // first section header
  const uint32_t firstRaw = Get32(image, table + 20);    // its PointerToRawData
  // 248 is 24 + 224, so this holds only for i386 images: with n = 0x80 and five sections the last
  // header starts at 0x178 + 160 = 0x218.
  const uint32_t last = n + 248 + 40 * (sections - 1);   // standard i386 header sizes
  // Compares the whole 8-byte name field of the last header, its terminating null included.
  const bool bundleLast = image.compare(table + 40 * (sections - 1), 8, std::string(".QZBNDL\0", 8)) == 0;
  // When .QZBNDL is last, its own header is left out as well; otherwise skipping starts right
  // behind the last header.
  const uint32_t skipFrom = bundleLast ? last : last + 40;
  // Ranges are in file order, as WithoutRanges needs: NumberOfSections, SizeOfImage (optional
  // header + 56), CheckSum (optional header + 64), the certificate entry, then the rest of the
  // header area.
  return {{n + 6, 2}, {n + 80, 4}, {n + 88, 4}, {n + 152, 8}, {skipFrom, firstRaw - skipFrom}};
}

std::string WithoutRanges(const std::string& bytes, const std::vector<ByteRange>& ranges) {
  std::string kept;
  size_t position = 0;
  for (const ByteRange& range : ranges) {
    // Copies the gap before each range; the ranges must be sorted and must not overlap, or the gap
    // length wraps around.
    kept += bytes.substr(position, range.offset - position);
    position = range.offset + range.length;
  }
  return kept + bytes.substr(position);
}

std::string SignedMessage(const std::string& image, uint32_t signedEnd, SigningWay way) {
  const std::string prefix = image.substr(0, signedEnd);
  return way == SigningWay::Plain ? prefix : WithoutRanges(prefix, HeaderNeutralRanges(image));
}

SignedImage MakeSignedImage(SigningWay way, const std::function<std::string(const std::string&)>& makeText,
                            const std::string& base) {
  // The record lengths are fixed before anything is signed: the section
  // header that counts them lies in the signed bytes.
  const std::string placeholderText = makeText(std::string(2 * 512, '0'));
  const std::string bundleRecord = AttachmentRecord("_SG1", "{\"sign\":\"00\"}");
  const std::string typeRecord = AttachmentRecord("TYPE", "gui");
  const std::string loadRecord = AttachmentRecord("LOAD", PatternBytes(5000));
  // The "_SG2" record is counted as the text length plus 28, so the section can be grown for it
  // before it exists.
  const size_t signatureRecordSize = placeholderText.size() + 28;

  SignedImage signedImage;
  std::string image = base;
  std::string error;
  // All four records are reserved up front, so the section header inside the signed bytes already
  // holds its final size.
  EXPECT_TRUE(GrowBundleSection(
      &image, bundleRecord.size() + signatureRecordSize + typeRecord.size() + loadRecord.size(), &error))
      << error;
  image += bundleRecord;
  // The signature covers every byte up to the end of "_SG1".
  signedImage.signedEnd = static_cast<uint32_t>(image.size());

  const std::string signature = SignWithDevImageKey(SignedMessage(image, signedImage.signedEnd, way));
  const std::string text = makeText(HexText(signature));
  // Text of another length would not match the size already counted in the signed header.
  EXPECT_EQ(text.size(), placeholderText.size());
  image += AttachmentRecord("_SG2", text);
  signedImage.bytes = image + typeRecord + loadRecord;
  return signedImage;
}

SignedImage MakeSignedImage(SigningWay way) {
  return MakeSignedImage(way, SignRecordText, pefixture::MakeImage(pefixture::MachineTypeI386));
}

void SignWithCertificate(std::string* image) {
  const uint32_t n = Get32(*image, 0x3C);
  // Uses i386 offsets only: CheckSum at optional header + 64, and the certificate entry at n + 152
  // and n + 156 below.
  pefixture::Put32(image, n + 88, 0x0004A1C3);  // CheckSum
  // The table starts on an 8-byte boundary behind the file's end.
  image->resize((image->size() + 7) / 8 * 8, '\0');
  const uint32_t offset = static_cast<uint32_t>(image->size());
  const uint32_t size = 0x600;
  std::string table(size, '\x5C');
  pefixture::Put32(&table, 0, size);    // WIN_CERTIFICATE dwLength
  pefixture::Put16(&table, 4, 0x0200);  // wRevision
  pefixture::Put16(&table, 6, 0x0002);  // wCertificateType: PKCS#7 signed data
  *image += table;
  pefixture::Put32(image, n + 152, offset);  // certificate entry: offset
  pefixture::Put32(image, n + 156, size);    //                    size
}

// qzbundle inspect [--keys DIR] FILE: the layout facts the stub's readers see.
#include <cinttypes>
#include <cstdio>

#include "archive_inspect.h"
#include "chain_inspection.h"
#include "commands.h"
#include "image_verification_report.h"
#include "install_script_report.h"
#include "container/pe_image.h"
#include "key_directory.h"
#include "keys/key_constants.h"
#include "support/text_conversion.h"

namespace {

// Tag bytes for display: printable ASCII as is, anything else as \xNN.
std::string PrintableTag(const std::string& tag) {
  // Builds the display form one byte at a time. Bytes 0x20 to 0x7E pass through, except the
  // backslash. The backslash is escaped along with all other bytes, so every backslash in the
  // output starts an escape. For example, byte 0x01 becomes "\x01".
  std::string out;
  for (unsigned char c : tag) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      // Five bytes hold the four characters of "\xNN" and the terminating null.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  return out;
}

// Walks the attachment records backwards from `areaEnd` using the attachment key. Each record
// prints as one line. A negative payload offset shows "-" in the digest column, since there is no
// payload to check. `listing.end` says why the walk stopped.
void PrintChain(platform::File& file, const char* title, int64_t areaEnd, uint8_t key) {
  std::printf("attachments walking back from %s (%" PRId64 "):\n", title, areaEnd);
  const ChainListing listing = ListAttachmentChain(file, areaEnd, key);
  for (const AttachmentRecordInfo& record : listing.records) {
    std::printf("  %-8s length %u  payload at %" PRId64 "  trailer at %" PRId64 "  digest %s\n",
                PrintableTag(record.tag).c_str(), record.length, record.payloadOffset, record.trailerOffset,
                record.payloadOffset < 0 ? "-"
                : record.digestGood      ? "good"
                                         : "BAD");
  }
  std::printf("  (%zu record%s; %s)\n", listing.records.size(), listing.records.size() == 1 ? "" : "s",
              listing.end.c_str());
}

// The keys this qzbundle was built with, as a key directory's public part.
KeyDirectory BuiltInKeys() {
  // Only the public parts are filled in, so a directory built this way cannot sign anything.
  KeyDirectory keys;
  keys.attachmentKey = AttachmentKey;
  keys.archiveKey.assign(reinterpret_cast<const char*>(ArchiveKey), ArchiveKeyLength);
  keys.imagePublicDer.assign(reinterpret_cast<const char*>(ImageVerificationKey), ImageVerificationKeyLength);
  keys.rootPublicDer.assign(reinterpret_cast<const char*>(KeyRecordRootKey), KeyRecordRootKeyLength);
  return keys;
}

// What the stub will make of the file: each check that verify runs, and the
// install script with when each of its lines is selected.
void PrintChecksAndScript(const std::string& path, const KeyDirectory& keys, const std::string& keySource,
                          bool archive) {
  std::printf("checks, with %s:\n", keySource.c_str());
  // Flushed so that this heading reaches standard output before anything the checks themselves
  // print.
  std::fflush(stdout);
  const std::vector<VerificationCheck> checks =
      archive ? VerifyArchiveFile(path, keys) : VerifyImageFile(path, keys);
  for (const VerificationCheck& check : checks) {
    std::printf("  %-4s %s\n", check.passed ? "ok" : "FAIL", check.text.c_str());
  }
  std::string script, error;
  if (DescribeInstallScriptOf(path, keys, &script, &error)) {
    std::fputs(script.c_str(), stdout);
  } else {
    std::printf("install script: none shown (%s)\n", error.c_str());
  }
}

int RunInspect(const CommandArguments& arguments) {
  const std::string keyDir = arguments.Value("--keys");
  const std::string& path = arguments.operands[0];
  KeyDirectory keys = BuiltInKeys();  // the keys this build of the stub uses
  // A given `--keys` directory replaces all the built-in keys. Only its public files are read,
  // because private keys are not needed here.
  if (!keyDir.empty()) {
    std::string error;
    if (!LoadKeyDirectory(keyDir, PrivateKeys::NotNeeded, &keys, &error)) {
      return CommandFailed("inspect", error);
    }
  }
  const uint8_t key = keys.attachmentKey;
  const std::string keySource = keyDir.empty() ? "the keys qzbundle was built with" : "the keys in " + keyDir;

  // Recognised by the archive magic at the start. Archives take their own listing and never reach
  // the image layout below.
  if (IsArchiveFile(path)) {
    // An inner archive: its own listing, with the directory's archive key if given.
    std::string text, error;
    if (!DescribeArchive(path, keys.archiveKey, &text, &error)) return CommandFailed("inspect", error);
    std::fputs(text.c_str(), stdout);
    PrintChecksAndScript(path, keys, keySource, true);
    return 0;
  }

  platform::File file;
  if (!file.Open(Utf8ToWide(path), platform::OpenMode::SharedRead)) {
    return CommandFailed("inspect", path + ": cannot open for reading");
  }
  const int64_t fileSize = file.Size();
  std::printf("file: %s\nsize: %" PRId64 "\n", path.c_str(), fileSize);
  std::fflush(stdout);
  // ImageDataEnd prints its complaint (no line end) to standard output.
  const int32_t imageEnd = ImageDataEnd(file);
  // Flushed straight after `ImageDataEnd`, so its complaint stays ahead of the lines printed next.
  std::fflush(stdout);
  // A negative end means the complaint was printed without a line end, so one is added here.
  if (imageEnd < 0) std::printf("\n");
  std::printf("image data end: %d\n", static_cast<int>(imageEnd));
  // The certificate tail is only looked for when the size is known and below 0xFFFFFFFF. A
  // negative or larger size counts as no certificate tail.
  const uint32_t certificateTail =
      fileSize >= 0 && fileSize < 0xFFFFFFFF ? CertificateTailSize(file, static_cast<uint32_t>(fileSize)) : 0;
  std::printf("certificate tail: %u\n", certificateTail);
  std::vector<ByteRange> ranges;
  if (SignatureExcludedRanges(file, &ranges)) {
    std::printf("signature excluded ranges:");
    for (const ByteRange& range : ranges) std::printf(" (%u, %u)", range.offset, range.length);
    std::printf("\n");
  } else {
    std::printf("signature excluded ranges: none (not an image the signature check accepts)\n");
  }

  if (imageEnd >= 0) PrintChain(file, "the image data end", imageEnd, key);
  // Example: a 10,000-byte file with a 2,000-byte certificate tail gives 8,000. If the image data
  // also ends at 8,000, both walks would start at the same place, so the second one is only
  // referred back to.
  const int64_t fileAreaEnd = fileSize - certificateTail;
  if (imageEnd < 0 || fileAreaEnd != imageEnd) {
    PrintChain(file, certificateTail ? "the certificate table" : "the end of the file", fileAreaEnd, key);
  } else {
    std::printf("attachments walking back from the end of the file: as above\n");
  }
  // Closed before the checks, which open the file again by its path.
  file.Close();
  PrintChecksAndScript(path, keys, keySource, false);
  return 0;
}

}  // namespace

const CommandSpec InspectCommand = {
    "inspect",
    {KeyDirectoryOption(OptionNeed::Optional,
                        "read with this key directory's keys instead of the built-in ones")},
    "FILE",
    1,
    1,
    "expected one FILE",
    "show what FILE holds (installer, setup program or archive): layout, records, entries, whether its "
    "signatures hold, and its install script with when each line is selected",
    RunInspect};

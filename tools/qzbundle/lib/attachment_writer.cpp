/*
 * Parses "TAG=PATH" arguments into attachments held in memory or into file-backed attachments, and
 * appends their records to a file. AppendAttachments first sums every record's size with
 * AttachmentRecordSize. It then either grows the PE image's bundle section by that sum, holding
 * the image in memory, or checks that the records still end within 2 GiB behind the file. The
 * replacement stream gets the grown image or a copy of the current file, then one record per
 * source in the given order. In-memory payloads are digested whole and scrambled in 64 KiB copies.
 * File payloads are streamed in 1 MiB pieces, digested and scrambled on the way, and must still
 * have the size they had when loaded.
 */
#include "attachment_writer.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "bundle_section.h"
#include "container/attachment_chain.h"
#include "file_io.h"

// Every byte must lie in 0x21..0x7E, so spaces, control bytes and any byte of a multi-byte UTF-8
// character are refused; with a four-character length, "AB C" and "ABC" both fail.
bool IsValidAttachmentTag(const std::string& tag) {
  if (tag.size() != AttachmentTagLength) return false;
  for (char c : tag) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

namespace {

// Splits "TAG=PATH" and checks the tag.
bool SplitAttachmentArgument(const std::string& argument, std::string* tag, std::string* path,
                             std::string* error) {
  // The split is at the first '=', so the path may contain '=' itself: "ABCD=a=b" gives tag "ABCD"
  // and path "a=b". An empty path after '=' is not refused here.
  const size_t equals = argument.find('=');
  if (equals == std::string::npos) {
    *error = "\"" + argument + "\": expected TAG=PATH";
    return false;
  }
  *tag = argument.substr(0, equals);
  if (!IsValidAttachmentTag(*tag)) {
    *error = "\"" + *tag + "\": a tag is four printable ASCII characters";
    return false;
  }
  *path = argument.substr(equals + 1);
  return true;
}

bool FitsAnAttachment(const std::string& path, uint64_t size, std::string* error) {
  // Sizes up to 2147483647 bytes pass and 2147483648 is refused, which keeps the length that the
  // trailer stores as uint32_t in range.
  if (size > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    *error = path + ": larger than an attachment can be (2 GiB)";
    return false;
  }
  return true;
}

// The records must end within 2 GiB, where the readers find them.
bool RecordsFitBehind(const std::string& path, uint64_t recordBytes, std::string* error) {
  // The file's current size plus all record bytes must stay at or below INT32_MAX. For example, a
  // 2,000,000,000-byte file with 200,000,000 bytes of records is refused.
  std::error_code code;
  uint64_t total = std::filesystem::file_size(std::filesystem::u8path(path), code);
  if (code) {
    *error = path + ": " + code.message();
    return false;
  }
  total += recordBytes;
  if (total > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    *error = path + ": the attachments would end beyond 2 GiB, where no reader finds them";
    return false;
  }
  return true;
}

// Copies the file at `path` to `out`.
bool CopyFileInto(std::ostream& out, const std::string& path, std::string* error) {
  // Closed before the copy replaces it (Windows renames no open file).
  std::ifstream original(std::filesystem::u8path(path), std::ios::binary);
  if (!original) {
    *error = path + ": cannot open for reading";
    return false;
  }
  // The peek keeps an empty file from inserting a stream buffer that yields nothing, which would
  // set failbit on `out`.
  if (original.peek() != std::ifstream::traits_type::eof()) out << original.rdbuf();
  // Only badbit counts as a failure; reaching the end of the file is expected.
  if (original.bad()) {
    *error = path + ": read error";
    return false;
  }
  return true;
}

// Writes the record of `file` to `out`, reading the file piece by piece.
// False with *error when it cannot be read or has changed size since loaded.
bool WriteAttachmentFileRecord(std::ostream& out, const AttachmentFile& file, uint8_t key,
                               std::string* error) {
  // The file is reopened now, at write time. The size passed on is the one taken by
  // LoadAttachmentFileArgument, so any change since loading is caught while streaming. No progress
  // callback is given.
  std::ifstream in(std::filesystem::u8path(file.path), std::ios::binary);
  if (!in) {
    *error = file.path + ": cannot open for reading";
    return false;
  }
  std::string streamError;
  if (!WriteStreamedAttachmentRecord(out, in, file.size, file.tag, key, nullptr, &streamError)) {
    *error = file.path + ": " + streamError;
    return false;
  }
  return true;
}

// Writing an in-memory attachment cannot fail at this level, because WriteAttachmentRecord returns
// nothing, so only file sources report errors.
bool WriteSourceRecord(std::ostream& out, const AttachmentSource& source, uint8_t key, std::string* error) {
  if (const Attachment* attachment = std::get_if<Attachment>(&source)) {
    WriteAttachmentRecord(out, *attachment, key);
    return true;
  }
  return WriteAttachmentFileRecord(out, std::get<AttachmentFile>(source), key, error);
}

}  // namespace

// The attachment is built in a local and moved into `*out` only on success, so `*out` is untouched
// on any failure. The whole file is read before its size is checked.
bool LoadAttachmentArgument(const std::string& argument, Attachment* out, std::string* error) {
  Attachment attachment;
  std::string path;
  if (!SplitAttachmentArgument(argument, &attachment.tag, &path, error)) return false;
  if (!ReadFileBytes(path, &attachment.content, error)) return false;
  if (!FitsAnAttachment(path, attachment.content.size(), error)) return false;
  *out = std::move(attachment);
  return true;
}

// The open stream and is_regular_file together refuse unreadable paths, directories and other
// non-regular files. Only the size is kept; the content is read when the record is written.
bool LoadAttachmentFileArgument(const std::string& argument, AttachmentFile* out, std::string* error) {
  AttachmentFile file;
  if (!SplitAttachmentArgument(argument, &file.tag, &file.path, error)) return false;
  const std::filesystem::path source = std::filesystem::u8path(file.path);
  std::ifstream in(source, std::ios::binary);
  std::error_code code;
  if (!in || !std::filesystem::is_regular_file(source, code)) {
    *error = file.path + ": cannot open for reading";
    return false;
  }
  file.size = std::filesystem::file_size(source, code);
  if (code) {
    *error = file.path + ": " + code.message();
    return false;
  }
  if (!FitsAnAttachment(file.path, file.size, error)) return false;
  *out = std::move(file);
  return true;
}

bool AppendAttachments(const std::string& path, const std::vector<AttachmentSource>& sources, uint8_t key,
                       AttachmentPlace place, std::string* error) {
  // The total is the sum of the payload sizes plus one trailer per source. For example, sources of
  // 100 and 0 bytes give 100 + 2 * AttachmentTrailerSize.
  uint64_t recordBytes = 0;
  for (const AttachmentSource& source : sources) recordBytes += AttachmentRecordSize(source);
  // Into the section: the image, its section grown by the records, is
  // written in front of them. Behind the file: the file as it is.
  std::string image;
  // The section header is updated in memory for recordBytes before anything is written, so a
  // refusal leaves the file on disk unchanged. GrowBundleSection's error gets the path in front.
  if (place == AttachmentPlace::BundleSection) {
    if (!ReadFileBytes(path, &image, error)) return false;
    if (!GrowBundleSection(&image, recordBytes, error)) {
      *error = path + ": " + *error;
      return false;
    }
  } else if (!RecordsFitBehind(path, recordBytes, error)) {
    return false;
  }
  // The callback writes the whole new file: the grown image or a copy of the current file, then
  // the records in source order. Returning false from it reports `fillError`.
  return ReplaceFile(
      path,
      [&](std::ostream& out, std::string* fillError) {
        if (place == AttachmentPlace::BundleSection) {
          out.write(image.data(), static_cast<std::streamsize>(image.size()));
        } else if (!CopyFileInto(out, path, fillError)) {
          return false;
        }
        for (const AttachmentSource& source : sources) {
          if (!WriteSourceRecord(out, source, key, fillError)) return false;
        }
        return true;
      },
      FileAccess::KeepTarget, error);
}

// For a file source, the size is the one taken at load, which is why the streamed write refuses a
// file that has changed size.
uint64_t AttachmentRecordSize(const AttachmentSource& source) {
  if (const Attachment* attachment = std::get_if<Attachment>(&source)) {
    return attachment->content.size() + AttachmentTrailerSize;
  }
  return std::get<AttachmentFile>(source).size + AttachmentTrailerSize;
}

// `tag` must hold at least AttachmentTagLength characters, because that many are copied from its
// start.
void WriteAttachmentTrailer(std::ostream& out, const std::string& tag, uint32_t length,
                            const uint8_t digest[AttachmentDigestSize]) {
  AttachmentTrailer trailer;
  std::copy(digest, digest + AttachmentDigestSize, trailer.digest);
  trailer.length = length;
  std::copy(tag.begin(), tag.begin() + AttachmentTagLength, trailer.tag);
  std::copy(AttachmentMagic, AttachmentMagic + sizeof AttachmentMagic, trailer.magic);
  uint8_t bytes[AttachmentTrailerSize];
  EncodeAttachmentTrailer(trailer, bytes);
  out.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

void WriteAttachmentRecord(std::ostream& out, const Attachment& attachment, uint8_t key) {
  // The digest covers the plain payload, before any scrambling.
  AttachmentDigest md5;
  const uint8_t* plain = reinterpret_cast<const uint8_t*>(attachment.content.data());
  md5.Update(plain, attachment.content.size());
  uint8_t digest[AttachmentDigestSize];
  md5.Final(digest);

  // Scrambling works on a 64 KiB copy, so `attachment.content` is left as it was. A 150 KiB
  // payload goes out as pieces of 64, 64 and 22 KiB. Empty content writes only the trailer.
  uint8_t chunk[64 * 1024];
  for (size_t done = 0; done < attachment.content.size();) {
    const size_t size = std::min(sizeof chunk, attachment.content.size() - done);
    std::copy(plain + done, plain + done + size, chunk);
    ScrambleAttachmentBytes(chunk, size, key);
    out.write(reinterpret_cast<const char*>(chunk), static_cast<std::streamsize>(size));
    done += size;
  }
  // The length is cut to 32 bits. Payloads loaded through LoadAttachmentArgument are at most
  // INT32_MAX bytes.
  WriteAttachmentTrailer(out, attachment.tag, static_cast<uint32_t>(attachment.content.size()), digest);
}

std::string MakeAttachmentRecord(const Attachment& attachment, uint8_t key) {
  std::ostringstream out;
  WriteAttachmentRecord(out, attachment, key);
  return out.str();
}

bool WriteStreamedAttachmentRecord(std::ostream& out, std::istream& in, uint64_t length,
                                   const std::string& tag, uint8_t key,
                                   const std::function<void(uint64_t, uint64_t)>& progress,
                                   std::string* error) {
  AttachmentDigest md5;
  std::vector<uint8_t> buffer(1024 * 1024);
  for (uint64_t done = 0; done < length;) {
    if (progress) progress(done, length);
    // Each piece is the rest of the input or a full buffer; 2.5 MiB is read as 1, 1 and 0.5 MiB.
    const size_t piece = length - done < buffer.size() ? static_cast<size_t>(length - done) : buffer.size();
    in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(piece));
    // A short read means either a read error or a file that shrank after its size was taken.
    if (static_cast<size_t>(in.gcount()) != piece) {
      *error = "read error, or the file shrank while it was being copied";
      return false;
    }
    // The MD5 is updated on the plain bytes before they are scrambled in place.
    md5.Update(buffer.data(), piece);
    ScrambleAttachmentBytes(buffer.data(), piece, key);
    out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(piece));
    done += piece;
  }
  // Once exactly `length` bytes have been read, any further byte means the input grew.
  if (in.peek() != std::istream::traits_type::eof()) {
    *error = "the file grew while it was being copied";
    return false;
  }
  // This final call reports done == total. For a zero length it is the only call, because the loop
  // never runs.
  if (progress) progress(length, length);
  AttachmentTrailer trailer;
  md5.Final(trailer.digest);
  // The length fits in 32 bits only when callers bound it, as FitsAnAttachment does.
  trailer.length = static_cast<uint32_t>(length);
  std::copy(tag.begin(), tag.begin() + AttachmentTagLength, trailer.tag);
  std::copy(AttachmentMagic, AttachmentMagic + 4, trailer.magic);
  uint8_t bytes[AttachmentTrailerSize];
  EncodeAttachmentTrailer(trailer, bytes);
  out.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
  return true;
}

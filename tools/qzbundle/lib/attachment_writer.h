#pragma once
// Writes attachment records: the payload scrambled with the attachment key,
// then the 28-byte trailer (MD5 of the plain payload, length, tag, "ABD2").
// Records are appended after each other, in the order given; a reader finds
// the last one with a tag first.
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "format/attachment_format.h"

struct Attachment {
  std::string tag;      // four printable ASCII characters
  std::string content;  // the plain payload
};

// Parses "TAG=PATH" and reads PATH. False with *error on a bad tag or an
// unreadable file.
bool LoadAttachmentArgument(const std::string& argument, Attachment* out, std::string* error);

// An attachment given as a file: its tag, the file that holds the payload
// and the file's size. Its record is written by streaming the file, which is
// never held whole.
struct AttachmentFile {
  std::string tag;
  std::string path;  // UTF-8
  uint64_t size = 0;
};

// Parses "TAG=PATH" and takes PATH's size. False with *error on a bad tag, a
// file that cannot be opened, or one too large for an attachment.
bool LoadAttachmentFileArgument(const std::string& argument, AttachmentFile* out, std::string* error);

// A record to append: its payload held in memory, or streamed from a file
// (which is never held whole).
using AttachmentSource = std::variant<Attachment, AttachmentFile>;

// Where appended records go: behind the file's last byte, or at the end of
// the bundle section of a PE image, which is made or grown for them
// (bundle_section.h).
enum class AttachmentPlace { EndOfFile, BundleSection };

// Appends one record per source, in order, at `place` in the file at `path`
// (all or nothing). False with *error when the file cannot be read or
// replaced, the records would end beyond 2 GiB, the image cannot take a
// bundle section, or a source file cannot be read or has changed size since
// it was loaded.
bool AppendAttachments(const std::string& path, const std::vector<AttachmentSource>& sources, uint8_t key,
                       AttachmentPlace place, std::string* error);

// True for a tag of four printable ASCII characters.
bool IsValidAttachmentTag(const std::string& tag);

// Size of the record for `source` (payload plus trailer).
uint64_t AttachmentRecordSize(const AttachmentSource& source);

// Writes one record to `out`.
void WriteAttachmentRecord(std::ostream& out, const Attachment& attachment, uint8_t key);

// Writes the trailer that ends a record of `length` payload bytes whose
// unscrambled MD5 is `digest`; the payload has been written in front of it.
void WriteAttachmentTrailer(std::ostream& out, const std::string& tag, uint32_t length,
                            const uint8_t digest[AttachmentDigestSize]);

// The record as bytes.
std::string MakeAttachmentRecord(const Attachment& attachment, uint8_t key);

// Copies `length` bytes of `in` into `out` as one record: the payload
// scrambled piece by piece with its MD5 computed on the way, then the
// trailer; `in` is never held whole. `progress`, when given, gets the bytes
// done and the total before each piece and at the end. False with *error when
// `in` delivers fewer bytes or more.
bool WriteStreamedAttachmentRecord(std::ostream& out, std::istream& in, uint64_t length,
                                   const std::string& tag, uint8_t key,
                                   const std::function<void(uint64_t done, uint64_t total)>& progress,
                                   std::string* error);

#pragma once
// The three readers of the attachment chain. Each opens the container,
// searches back from the end of its attachment area for the record nearest
// that end with the requested 4-character tag, checks its digest and closes
// the container before it returns. Every failure is one debug-log line.
#include <cstdint>
#include <string>

#include "format/attachment_format.h"
#include "platform/wide_string.h"

// Where extraction reports its progress: the bar shows base + offset. The
// launcher passes its progress sink; null reports nothing.
using ProgressSink = void (*)(int32_t base, int32_t offset);

// Copies the attachment `tag` of `container` into `destination` (created or
// truncated), in 1 MiB chunks, reporting progress to `progress`
// (`progressBase`, done × `progressScale` ÷ total) before each chunk. The area ends at ImageDataEnd
// when `useImageEnd` is set, else at the end of the file. True when the whole
// attachment was written and its digest matched; on every failure after the
// destination was opened, the destination is deleted.
// `*writeFailed`, when given, tells whether a failure was the destination's
// (it could not be created or written: a full disk, say) rather than the
// container's.
bool ExtractAttachment(const WideString& container, const std::string& tag, const WideString& destination,
                       bool useImageEnd, int progressScale, int progressBase, ProgressSink progress,
                       bool* writeFailed = nullptr);

// The attachment `tag` of the area that ends at ImageDataEnd, or "" on any
// failure (an empty attachment looks the same).
std::string ReadAttachment(const WideString& container, const std::string& tag);

// The attachment `tag` of the area that ends at the file size minus the
// certificate tail (so a signed image reads correctly), or "". The container
// is opened with read, write and delete sharing. `payloadOffset`, when given,
// receives the payload's file offset as soon as the tag is matched.
std::string ReadAttachmentEx(const WideString& container, const std::string& tag, int32_t* payloadOffset);

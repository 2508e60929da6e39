// Runs one of the stub's attachment readers so a script can check files made
// by qzbundle, natively and under Wine:
//   attachment_probe read FILE TAG OUT       ReadAttachment (area ends at the image data end)
//   attachment_probe readex FILE TAG OUT     ReadAttachmentEx; prints the payload offset
//   attachment_probe extract FILE TAG OUT    ExtractAttachment from the image data end
//   attachment_probe extract-end FILE TAG OUT   ExtractAttachment from the end of the file
// The content goes to OUT; the exit code is 0 when the reader succeeded.
#include <cstdio>
#include <string>
#include <vector>

#include "container/attachment_reader.h"
#include "launcher/progress_report.h"
#include "platform/platform.h"
#include "support/text_conversion.h"

namespace {

bool WriteAll(const WideString& path, const std::string& content) {
  platform::File file;
  return file.Open(path, platform::OpenMode::StreamWrite) &&
         file.Write(content.data(), content.size()) == content.size();
}

}  // namespace

int main() {
  const std::vector<WideString> args = platform::CommandLineArguments();
  if (args.size() != 5) {
    std::fprintf(stderr, "usage: attachment_probe read|readex|extract|extract-end FILE TAG OUT\n");
    return 2;
  }
  const std::string mode = WideToUtf8(args[1]);
  const std::string tag = WideToUtf8(args[3]);
  if (mode == "extract" || mode == "extract-end") {
    return ExtractAttachment(args[2], tag, args[4], mode == "extract", 50, 0, ReportProgress) ? 0 : 1;
  }
  std::string content;
  if (mode == "read") {
    content = ReadAttachment(args[2], tag);
  } else if (mode == "readex") {
    int32_t offset = -1;
    content = ReadAttachmentEx(args[2], tag, &offset);
    std::printf("%d\n", static_cast<int>(offset));
  } else {
    std::fprintf(stderr, "attachment_probe: unknown mode %s\n", mode.c_str());
    return 2;
  }
  if (content.empty() || !WriteAll(args[4], content)) return 1;
  return 0;
}

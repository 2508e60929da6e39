#include "support/text_conversion.h"

#include <vector>

#include "platform/platform.h"

// Both directions follow the same four steps: empty source gives "", a first
// buffer that is large enough for well-formed text, a size query and a retry
// when it was too small after all, and the terminator dropped when the source
// was taken as zero-terminated.

std::string WideToUtf8(const WideString& source, bool wholeLength) {
  if (source.empty()) return std::string();
  int sourceLength = wholeLength ? static_cast<int>(source.size()) : -1;
  std::vector<char> buffer(3 * source.size() + 20);
  bool insufficient = false;
  int count = platform::ConvertWideToUtf8(source.c_str(), sourceLength, buffer.data(),
                                          static_cast<int>(buffer.size()), &insufficient);
  if (count == 0) {
    if (!insufficient) return std::string();
    int needed = platform::ConvertWideToUtf8(source.c_str(), sourceLength, nullptr, 0, nullptr);
    if (needed == 0) return std::string();
    buffer.resize(static_cast<size_t>(needed));
    count = platform::ConvertWideToUtf8(source.c_str(), sourceLength, buffer.data(), needed, nullptr);
  }
  if (count <= 0) return std::string();
  if (!wholeLength) --count;
  return std::string(buffer.data(), static_cast<size_t>(count));
}

WideString Utf8ToWide(const std::string& source, bool wholeLength) {
  if (source.empty()) return WideString();
  int sourceLength = wholeLength ? static_cast<int>(source.size()) : -1;
  std::vector<WideChar> buffer(2 * source.size());
  bool insufficient = false;
  int count = platform::ConvertUtf8ToWide(source.c_str(), sourceLength, buffer.data(),
                                          static_cast<int>(buffer.size()), &insufficient);
  if (count == 0) {
    if (!insufficient) return WideString();
    int needed = platform::ConvertUtf8ToWide(source.c_str(), sourceLength, nullptr, 0, nullptr);
    if (needed == 0) return WideString();
    buffer.resize(static_cast<size_t>(needed));
    count = platform::ConvertUtf8ToWide(source.c_str(), sourceLength, buffer.data(), needed, nullptr);
  }
  if (count <= 0) return WideString();
  if (!wholeLength) --count;
  return WideString(buffer.data(), static_cast<size_t>(count));
}

/*
 * Formats printf-style messages into one stack buffer behind a thread-id prefix and sends them to
 * the debugger channel, but only while IsDebugLogDisabled reports the switch on. That answer is
 * cached in two atomics and refreshed only after a randomised interval has passed. DebugLog and
 * DebugLogTo both go through WriteDebugLogLine, while WriteDebuggerChannel ignores the switch. A
 * DebugLogCapture instance installs two heap vectors guarded by captureMutex, and Capture copies
 * every written line into them for tests. With forceOn, the switch check is skipped entirely.
 */
#include "support/debug_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/platform.h"

namespace {

// The two cached values. Each is read and written whole by both threads
// without a lock; two threads re-reading the switch at once store the same
// result.
std::atomic<bool> debugLogDisabled{true};
std::atomic<uint32_t> lastSwitchCheck{0};

constexpr size_t LineBufferSize = 4092;
// Thirteen characters: three for "[T ", eight hex digits and two for "] ".
constexpr size_t PrefixLength = 13;  // "[T %08x] "

const char16_t AccessWord[] = u"!Verbose1!";

// Test capture (see DebugLogCapture). Off in production.
std::mutex captureMutex;
std::vector<std::string>* capturedLines = nullptr;
std::vector<std::string>* capturedFullLines = nullptr;
std::atomic<bool> captureForcesOn{false};

void Capture(const char* fullLine, const char* message) {
  std::lock_guard<std::mutex> lock(captureMutex);
  // Both vectors are created and freed together under this lock, so checking one pointer covers
  // both.
  if (capturedLines == nullptr) return;
  capturedLines->emplace_back(message);
  capturedFullLines->emplace_back(fullLine);
}

}  // namespace

bool IsDebugLogDisabled() {
  // Forced capture returns before the cache is touched, so it neither reads nor refreshes the
  // switch.
  if (captureForcesOn.load()) return false;
  uint32_t now = platform::TickCount();
  // The interval is 3,000 to 6,100 ticks. For example, rand() & 31 giving 5 yields (5 + 30) * 100
  // = 3,500.
  uint32_t threshold = static_cast<uint32_t>(((std::rand() & 31) + 30) * 100);
  // Unsigned difference: the tick counter's wrap-around does no harm.
  if (now - lastSwitchCheck.load() <= threshold) return debugLogDisabled.load();
  lastSwitchCheck.store(now);

  WideString value;
  bool disabled = true;
  // A failed read leaves logging off; otherwise only an exact match with the access word turns it
  // on.
  if (platform::ReadDebugSwitch(&value)) disabled = value != AccessWord;
  debugLogDisabled.store(disabled);
  return disabled;
}

// Seven thousand ticks back is beyond the largest threshold of 6,100, so the next check re-reads
// the switch unless capture forces logging on.
void ExpireDebugSwitchCacheForTesting() { lastSwitchCheck.store(platform::TickCount() - 7000); }

namespace {

// 4,078 bytes for the message and its terminator: a longer message is cut to
// 4,077 characters.
constexpr size_t MessageBufferSize = LineBufferSize - PrefixLength - 1;

void WriteDebugLogLine(const char* format, va_list args) {
  if (IsDebugLogDisabled()) return;
  char line[LineBufferSize];
  // Size 14 fits the 13 prefix characters plus a terminator, which the message then overwrites at
  // offset 13.
  std::snprintf(line, PrefixLength + 1, "[T %08x] ", static_cast<unsigned>(platform::CurrentThreadId()));
  std::vsnprintf(line + PrefixLength, MessageBufferSize, format, args);
  // The message pointer skips the prefix, so Lines() holds bare messages and FullLines() the
  // prefixed ones.
  Capture(line, line + PrefixLength);
  platform::WriteDebuggerOutput(line);
}

}  // namespace

void DebugLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteDebugLogLine(format, args);
  va_end(args);
}

void DebugLogTo(const LogSink& sink, const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (sink) {
    char message[MessageBufferSize];
    va_list forSink;
    // The copy is needed because vsnprintf consumes its list and args is used again below. The
    // sink receives the message whatever the switch says.
    va_copy(forSink, args);
    std::vsnprintf(message, sizeof message, format, forSink);
    va_end(forSink);
    sink(message);
  }
  WriteDebugLogLine(format, args);
  va_end(args);
}

void WriteDebuggerChannel(const char* text) {
  Capture(text, text);
  platform::WriteDebuggerOutput(text);
}

DebugLogCapture::DebugLogCapture(bool forceOn) {
  std::lock_guard<std::mutex> lock(captureMutex);
  capturedLines = new std::vector<std::string>();
  capturedFullLines = new std::vector<std::string>();
  captureForcesOn.store(forceOn);
}

DebugLogCapture::~DebugLogCapture() {
  std::lock_guard<std::mutex> lock(captureMutex);
  captureForcesOn.store(false);
  delete capturedLines;
  delete capturedFullLines;
  capturedLines = nullptr;
  capturedFullLines = nullptr;
}

std::vector<std::string> DebugLogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(captureMutex);
  // Returns a copy taken under the lock, and an empty vector when no capture is active.
  return capturedLines != nullptr ? *capturedLines : std::vector<std::string>();
}

std::vector<std::string> DebugLogCapture::FullLines() const {
  std::lock_guard<std::mutex> lock(captureMutex);
  return capturedFullLines != nullptr ? *capturedFullLines : std::vector<std::string>();
}

std::string DebugLogCapture::Text() const {
  std::string all;
  for (const std::string& line : Lines()) all += line;
  return all;
}

void DebugLogCapture::Clear() {
  std::lock_guard<std::mutex> lock(captureMutex);
  if (capturedLines != nullptr) capturedLines->clear();
  if (capturedFullLines != nullptr) capturedFullLines->clear();
}

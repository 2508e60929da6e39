#pragma once
// The switchable diagnostic log. Lines go to the system debugger channel,
// prefixed with the calling thread's id, and only while the machine-wide
// debug switch holds the access word. The switch is re-read every 3.0 to
// 6.1 seconds, so logging can be turned on or off while the program runs.
#include <functional>
#include <string>
#include <vector>

#if defined(__GNUC__)
#define STUB_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define STUB_PRINTF_FORMAT(fmt, args)
#endif

// Formats one line (printf syntax, no line end added) and writes it when the
// log is on. The message is cut at 4,077 characters.
void DebugLog(const char* format, ...) STUB_PRINTF_FORMAT(1, 2);

// Where a part that callers want to hear from hands its log lines besides
// the debug log: each line as formatted (no thread prefix, cut like a debug
// log line), whatever the debug switch says. Empty: the debug log only.
using LogSink = std::function<void(const std::string& line)>;

// DebugLog, and the same line to `sink` when it is set.
void DebugLogTo(const LogSink& sink, const char* format, ...) STUB_PRINTF_FORMAT(2, 3);

// True when logging is off. Re-reads the switch when the throttle allows.
bool IsDebugLogDisabled();

// Writes text to the debugger channel whatever the switch says (the few
// launcher lines that are always written).
void WriteDebuggerChannel(const char* text);

// Test support: makes the next IsDebugLogDisabled call re-read the switch,
// as if the throttle interval had passed.
void ExpireDebugSwitchCacheForTesting();

// Test support: while an instance lives, every line that DebugLog or
// WriteDebuggerChannel would write is recorded here as well (DebugLog lines
// without their thread prefix), and, when `forceOn` is set, DebugLog treats
// the switch as on. One instance at a time.
class DebugLogCapture {
 public:
  explicit DebugLogCapture(bool forceOn = true);
  ~DebugLogCapture();
  DebugLogCapture(const DebugLogCapture&) = delete;
  DebugLogCapture& operator=(const DebugLogCapture&) = delete;

  // The lines recorded so far, in order.
  std::vector<std::string> Lines() const;
  // The same lines exactly as written, thread prefix included.
  std::vector<std::string> FullLines() const;
  // All recorded lines joined, for searching.
  std::string Text() const;
  void Clear();
};

// Writes its first argument as one debug log line and prints the calling
// thread's id, so a script can find the line on the real debugger channel.
#include <cstdio>

#include "platform/platform.h"
#include "support/debug_log.h"
#include "support/text_conversion.h"

int main() {
  std::vector<WideString> args = platform::CommandLineArguments();
  std::string message = args.size() > 1 ? WideToUtf8(args[1]) : "probe";
  DebugLog("%s", message.c_str());
  std::printf("%08x\n", static_cast<unsigned>(platform::CurrentThreadId()));
  return 0;
}

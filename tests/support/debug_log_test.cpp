/*
 * Tests the debug log. Output reaches the channel only when the switch holds the exact access word
 * stored as a plain string. Each line starts with the calling thread's id, and messages are cut at
 * 4077 characters. A DebugLogTo sink hears every line whatever the switch says, and
 * WriteDebuggerChannel ignores the switch entirely. The switch value is cached, so tests first
 * create a DebugLogCapture and then expire the cache, making the next DebugLog read the switch as
 * just set.
 */
#include "support/debug_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "common/debug_switch.h"
#include "platform/platform.h"

namespace {

// Logs one line with the real switch (capture without forcing it on) after
// the switch cache has expired; returns what reached the channel.
std::vector<std::string> LogOnceWithFreshSwitch(const char* message) {
  // With forceOn false the capture records only what the real switch lets through.
  DebugLogCapture capture(/*forceOn=*/false);
  ExpireDebugSwitchCacheForTesting();
  DebugLog("%s", message);
  // FullLines keeps the thread prefix, which Lines, used in later tests, leaves off.
  return capture.FullLines();
}

std::string ThreadPrefix() {
  char prefix[32];
  // "[T ", eight hex digits and "] " make the 13 characters that PrefixCarriesTheCallingThreadsId
  // checks.
  std::snprintf(prefix, sizeof prefix, "[T %08x] ", static_cast<unsigned>(platform::CurrentThreadId()));
  return prefix;
}

struct SwitchCase {
  const char* name;
  bool present;
  const char* value;
  SwitchType type;
  bool expectWritten;
};

class DebugSwitchTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(DebugSwitchTest, OnlyTheExactAccessWordAsPlainStringTurnsTheLogOn) {
  const SwitchCase& c = GetParam();
  // The ExpandString case needs a switch store with value types and is skipped without one.
  if (c.type == SwitchType::ExpandString && !DebugSwitchHasTypes()) GTEST_SKIP() << "no value types here";
  if (c.present) {
    SetDebugSwitch(c.value, c.type);
  } else {
    ClearDebugSwitch();
  }
  std::vector<std::string> lines = LogOnceWithFreshSwitch("hello\n");
  // Cleared at once, so a failed assertion does not leave the log on for later tests.
  ClearDebugSwitch();
  if (c.expectWritten) {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], ThreadPrefix() + "hello\n");
  } else {
    EXPECT_TRUE(lines.empty());
  }
}

// Only AccessWord turns the log on; each other case differs from it in presence, value type,
// letter case, appended text, emptiness, or a length over 255 bytes.
INSTANTIATE_TEST_SUITE_P(
    Values, DebugSwitchTest,
    ::testing::Values(SwitchCase{"Absent", false, "", SwitchType::String, false},
                      SwitchCase{"AccessWord", true, "!Verbose1!", SwitchType::String, true},
                      SwitchCase{"ExpandStringType", true, "!Verbose1!", SwitchType::ExpandString, false},
                      SwitchCase{"OtherCase", true, "!verbose1!", SwitchType::String, false},
                      SwitchCase{"TextAppended", true, "!Verbose1!x", SwitchType::String, false},
                      SwitchCase{"Empty", true, "", SwitchType::String, false},
                      SwitchCase{
                          "LongerThan255Bytes", true,
                          "!Verbose1!...................................................................."
                          "............................................................................."
                          "..............................................................",
                          SwitchType::String, false}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

TEST(DebugLogTest, PrefixCarriesTheCallingThreadsId) {
  SetDebugSwitch("!Verbose1!");
  std::vector<std::string> mainLines = LogOnceWithFreshSwitch("main");
  std::vector<std::string> otherLines;
  std::string otherPrefix;
  std::thread worker([&] {
    otherLines = LogOnceWithFreshSwitch("worker");
    otherPrefix = ThreadPrefix();
  });
  worker.join();
  ClearDebugSwitch();
  ASSERT_EQ(mainLines.size(), 1u);
  ASSERT_EQ(otherLines.size(), 1u);
  EXPECT_EQ(mainLines[0], ThreadPrefix() + "main");
  EXPECT_EQ(otherLines[0], otherPrefix + "worker");
  EXPECT_NE(ThreadPrefix(), otherPrefix);
  EXPECT_EQ(otherPrefix.size(), 13u);
}

TEST(DebugLogTest, LongMessageIsCutAfter4077Characters) {
  std::string message(5000, 'x');
  // Cycling through the alphabet makes a cut at the wrong place show up as different text.
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>('a' + i % 26);
  DebugLogCapture capture;
  DebugLog("%s", message.c_str());
  std::vector<std::string> lines = capture.FullLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], ThreadPrefix() + message.substr(0, 4077));
}

// A sink hears every line, cut like the log's own, whatever the switch
// says; the log itself still follows the switch.
TEST(DebugLogTest, SinkHearsTheLinesWhateverTheSwitch) {
  std::string longMessage(5000, 'x');
  for (size_t i = 0; i < longMessage.size(); ++i) longMessage[i] = static_cast<char>('a' + i % 26);
  for (const bool switchOn : {false, true}) {
    SCOPED_TRACE(switchOn ? "switch on" : "switch off");
    if (switchOn) {
      SetDebugSwitch("!Verbose1!");
    } else {
      ClearDebugSwitch();
    }
    DebugLogCapture capture(/*forceOn=*/false);
    ExpireDebugSwitchCacheForTesting();
    std::vector<std::string> heard;
    const LogSink sink = [&heard](const std::string& line) { heard.push_back(line); };
    // The sink receives the formatted text without the thread prefix.
    DebugLogTo(sink, "entry %s, %d bytes\n", "install_script", 42);
    DebugLogTo(sink, "%s", longMessage.c_str());
    // An empty LogSink is allowed, and the line then goes only to the log.
    DebugLogTo(LogSink(), "no sink\n");
    ClearDebugSwitch();
    EXPECT_EQ(heard,
              (std::vector<std::string>{"entry install_script, 42 bytes\n", longMessage.substr(0, 4077)}));
    const std::vector<std::string> logged = capture.Lines();
    if (switchOn) {
      EXPECT_EQ(logged, (std::vector<std::string>{"entry install_script, 42 bytes\n",
                                                  longMessage.substr(0, 4077), "no sink\n"}));
    } else {
      EXPECT_TRUE(logged.empty());
    }
  }
}

TEST(DebugLogTest, DirectChannelLinesIgnoreTheSwitch) {
  ClearDebugSwitch();
  DebugLogCapture capture(/*forceOn=*/false);
  ExpireDebugSwitchCacheForTesting();
  DebugLog("dropped\n");
  // Written even with the switch off, and with no newline added.
  WriteDebuggerChannel("Progress 7%");
  EXPECT_EQ(capture.FullLines(), std::vector<std::string>{"Progress 7%"});
}

// The switch is re-read only after 3.0 to 6.1 seconds: a change made right
// after a read is not seen before 3.0 s have passed, and is seen after 6.2 s.
TEST(DebugLogTest, SwitchTurnedOnWhileRunningIsSeenAfterTheThrottle) {
  ClearDebugSwitch();
  DebugLogCapture capture(/*forceOn=*/false);
  ExpireDebugSwitchCacheForTesting();
  // Taken just before the read that starts the throttle interval.
  const uint32_t readAt = platform::TickCount();
  DebugLog("before\n");  // reads the switch: off
  SetDebugSwitch("!Verbose1!");
  DebugLog("right after\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(2700));
  // On a loaded machine the sleep may overshoot past the shortest interval;
  // the line then may or may not be written, so it is only checked in time.
  const bool withinShortestInterval = platform::TickCount() - readAt < 3000;
  DebugLog("within 3 s\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  DebugLog("after 6.2 s\n");
  ClearDebugSwitch();
  std::vector<std::string> lines = capture.Lines();
  // Only the line that may legitimately appear after an overslept first sleep is dropped; every
  // other extra line still fails the test.
  if (!withinShortestInterval && !lines.empty() && lines.front() == "within 3 s\n")
    lines.erase(lines.begin());
  EXPECT_EQ(lines, std::vector<std::string>{"after 6.2 s\n"});
}

}  // namespace

// qzbundle's one parser of command arguments, against a command table.
#include "command_line.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Handler that does nothing; the parse tests never run the command.
int RunNothing(const CommandArguments&) { return 0; }

// One required option with a value, one bare switch and one optional option with a value; the 1
// and 2 are the operand bounds, as the cases with zero and three operands show, and the text after
// them is what both of those failures report.
const CommandSpec TestCommand = {"test",
                                 {{"--keys", "DIR", OptionNeed::Required, "the key directory"},
                                  {"--flag", nullptr, OptionNeed::Optional, "a switch"},
                                  {"--chunk", "BYTES", OptionNeed::Optional, "a size"}},
                                 "NAME=PATH...",
                                 1,
                                 2,
                                 "expected one or two NAME=PATH",
                                 "a command for the parser's test",
                                 RunNothing};

// A null error means the arguments must parse; options maps each given option to its value, and a
// switch to the empty string.
struct ParseCase {
  const char* name;
  std::vector<std::string> args;
  const char* error;  // null: parses
  std::map<std::string, std::string> options;
  std::vector<std::string> operands;
};

// Options and operands may come in any order, and an empty value counts as a missing one; "-" and
// "-n=p" stay operands while "-k" is an unknown option.
TEST(CommandLine, ParsesAgainstTheTable) {
  const ParseCase cases[] = {
      {"options and an operand", {"--keys", "k", "a=b"}, nullptr, {{"--keys", "k"}}, {"a=b"}},
      {"any order, a switch",
       {"x=y", "--flag", "--keys", "k"},
       nullptr,
       {{"--keys", "k"}, {"--flag", ""}},
       {"x=y"}},
      {"the last of a repeated option wins",
       {"--keys", "a", "--keys", "b", "o"},
       nullptr,
       {{"--keys", "b"}},
       {"o"}},
      {"operands that look like options",
       {"--keys", "k", "-", "-n=p"},
       nullptr,
       {{"--keys", "k"}},
       {"-", "-n=p"}},
      {"unknown option", {"--keys", "k", "--nope", "a=b"}, "unknown option --nope", {}, {}},
      {"single-dash unknown option", {"-k", "k", "a=b"}, "unknown option -k", {}, {}},
      {"value missing at the end", {"a=b", "--keys"}, "--keys takes a value (DIR)", {}, {}},
      {"empty value", {"--keys", "", "a=b"}, "--keys takes a value (DIR)", {}, {}},
      {"required option missing", {"--chunk", "5", "a=b"}, "required: --keys DIR", {}, {}},
      {"too few operands", {"--keys", "k"}, "expected one or two NAME=PATH", {}, {}},
      {"too many operands", {"--keys", "k", "a", "b", "c"}, "expected one or two NAME=PATH", {}, {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    CommandArguments parsed;
    std::string error;
    const bool ok = ParseCommandArguments(TestCommand, c.args, &parsed, &error);
    // On failure only the exact error text is checked; parsed is not inspected.
    if (c.error != nullptr) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, c.error);
      continue;
    }
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(parsed.options, c.options);
    EXPECT_EQ(parsed.operands, c.operands);
  }
}

TEST(CommandLine, UsageAndHelpComeFromTheTable) {
  // Optional options appear in brackets, each value name follows its option, and the operand text
  // ends the line.
  EXPECT_EQ(UsageLine(TestCommand), "--keys DIR [--flag] [--chunk BYTES] NAME=PATH...");
  EXPECT_EQ(OptionHelp(TestCommand),
            "      --keys DIR  the key directory\n"
            "      --flag  a switch\n"
            "      --chunk BYTES  a size\n");
  CommandArguments parsed;
  std::string error;
  ASSERT_TRUE(ParseCommandArguments(TestCommand, {"--keys", "k", "a=b"}, &parsed, &error));
  // Value gives the empty string for an option that was not passed, and Has is false for an absent
  // switch.
  EXPECT_EQ(parsed.Value("--keys"), "k");
  EXPECT_EQ(parsed.Value("--chunk"), "");
  EXPECT_FALSE(parsed.Has("--flag"));
}

}  // namespace

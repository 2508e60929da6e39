// Tests of the forgiving JSON reader: the tree it builds and the exact lines
// it prints on standard output, for each kind of text it has to put up with,
// and its depth limit on deeply nested input.
#include "json/json_value.h"

#include "json_tree_text.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char TooDeepMessage[] = "Nesting too deep, skipping the value.";

// Collects what is written to std::cout while it lives.
class CoutCapture {
 public:
  CoutCapture() : saved(std::cout.rdbuf(captured.rdbuf())) {}
  ~CoutCapture() { std::cout.rdbuf(saved); }
  CoutCapture(const CoutCapture&) = delete;
  CoutCapture& operator=(const CoutCapture&) = delete;

  std::string Text() const { return captured.str(); }

 private:
  std::ostringstream captured;
  std::streambuf* saved;
};

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// The target of every case starts as this string, so that a case which reads
// nothing shows the target unchanged.
const char PriorContent[] = "prior";

struct ParseCase {
  const char* name;
  std::string input;
  std::string expectedTree;  // as rendered by DescribeTree
  std::vector<std::string> expectedMessages;
};

void PrintTo(const ParseCase& parseCase, std::ostream* out) { *out << parseCase.name; }

const std::string NotUtf8 = "File is not in UTF-8, not parsing.";
const std::string BadUnicode = "Invalid \\u character, skipping it.";
const std::string MinusInNumber = "Expected a digit, '.', 'e' or 'E', got '-' instead, ignoring it.";

std::string InvalidCharacter(char c) { return std::string("Invalid character found: '") + c + "'"; }

std::string ExpectedKeyQuote(char c) { return std::string("Expected '\"', got '") + c + "', ignoring it."; }

const ParseCase ParseCases[] = {
    {"ByteOrderMark",
     "\xEF\xBB\xBF{\"a\":1}",
     "{\"a\":1}",
     {InvalidCharacter('\xEF'), InvalidCharacter('\xBB'), InvalidCharacter('\xBF')}},
    {"EmptyArrayElement", "[1,,2]", "[1,2]", {InvalidCharacter(',')}},
    {"TrailingCommaInArray", "[1,2,]", "[1,2]", {}},
    {"KeyWithoutColon", "{\"a\" 1}", "{}", {}},
    {"RepeatedKeyKeepsLaterValue", "{\"a\":1,\"a\":\"s\"}", "{\"a\":\"s\"}", {}},
    {"RepeatedKeyWithUnreadableValueKeepsEarlier",
     "{\"a\":1,\"a\":}\n",
     "{\"a\":1}",
     {InvalidCharacter('}')}},
    {"StrayCommaAndJunkInObject",
     "{,\"a\":1 x,\"b\" :\n[true] }",
     "{\"a\":1,\"b\":[true]}",
     {ExpectedKeyQuote(',')}},
    {"Numbers",
     "[-12,1.5e-3,2E5,1.2.3,0,10,2e1e1,-9223372036854775808]",
     "[-12,real:0.0015,real:200000,real:1.23,0,10,real:200000000000,-9223372036854775808]",
     {}},
    {"ZeroAtEndOfInput", " 0", "0", {}},
    {"MinusInsideNumberIsDropped", "5-3", "53", {MinusInNumber}},
    // Texts that do not convert in full store 0 of the kind their flags say.
    {"NumbersThatDoNotConvert", "[007,-,1e,1e+,9223372036854775808]", "[0,0,real:0,real:0,0]", {}},
    {"StringEscapesAndRawBytes",
     "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\q\x01\xC3\xA9\"",
     "\"\\x22\\x5C/\\x08\\x0C\\x0A\\x0D\\x09\\x01\\xC3\\xA9\"",
     {}},
    {"UnicodeEscapes", "\"caf\\u00e9 \\u0041\\u07FF\"", "\"caf\\xC3\\xA9 A\\xDF\\xBF\"", {}},
    {"BadUnicodeEscapeAddsNothing", "\"a\\u00G1b\"", "\"ab\"", {BadUnicode}},
    {"UnicodeEscapeConsumesQuote", "\"a\\u1\"x9\"", "\"a\"", {BadUnicode, BadUnicode}},
    {"SurrogatePairStaysTwoSequences", "\"\\ud83d\\ude00\"", "\"\\xED\\xA0\\xBD\\xED\\xB8\\x80\"", {}},
    {"ZeroEscapeAddsZeroByte", "\"a\\u0000b\"", "\"a\\x00b\"", {}},
    {"UnterminatedStringIsEmpty", "\"abc", "\"\"", {}},
    {"LeadingGarbage", "x?[1]", "[1]", {InvalidCharacter('x'), InvalidCharacter('?')}},
    {"TextAfterValueIsIgnored", " [1] [2]", "[1]", {}},
    {"NullFollowedByLetter", "nullx", "null", {}},
    {"WrongLetterInNull", "nuLl 7", "7", {"invalid characters found", InvalidCharacter('l')}},
    {"InputEndsInsideNull", "nu", "\"prior\"", {"json input ends incorrectly"}},
    {"WrongLettersInTrueAndFalseAreSilent", "[tru, true, fals, false]", "[true,false]", {}},
    {"MemberValueMissing", "{\"a\":}\n", "{\"a\":null}", {InvalidCharacter('}')}},
    // The value's first byte is the last of the input: nothing is read or printed.
    {"MemberValueMissingAtEndOfInput", "{\"a\":}", "{\"a\":null}", {}},
    {"MemberValueFoundFurtherOn", "{\"a\":} 7", "{\"a\":7}", {InvalidCharacter('}')}},
    {"TextBetweenValueAndCommaIsSkipped", "\t\r\n[ 1 junk , 2 ]", "[1,2]", {}},
    {"Nested", "{\"b\":{\"c\":[[],{}]},\"a\":[1,[2,[3]]]}", "{\"a\":[1,[2,[3]]],\"b\":{\"c\":[[],{}]}}", {}},
    {"Utf16Text", std::string("{\0\"\0a\0\"\0:\0001\0}\0", 14), "\"prior\"", {NotUtf8}},
    {"Utf16ElementInsideArray", std::string("[1,\0 2]", 7), "[1]", {NotUtf8}},
    {"InputEndsDuringEncodingTest", "5", "\"prior\"", {}},
    {"LastElementEndsDuringEncodingTest", "[5", "[]", {}},
};

class JsonParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(JsonParseTest, BuildsTreeAndPrintsMessages) {
  const ParseCase& parseCase = GetParam();
  JsonValue target;
  target.setString(PriorContent);
  std::string printed;
  {
    CoutCapture capture;
    target.parse(parseCase.input);
    printed = capture.Text();
  }
  EXPECT_EQ(DescribeTree(target), parseCase.expectedTree);
  EXPECT_EQ(printed, JoinLines(parseCase.expectedMessages));
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, JsonParseTest, testing::ValuesIn(ParseCases),
                         [](const testing::TestParamInfo<ParseCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(JsonReadTest, ReadsOneValueAndLeavesTheRestOfTheStream) {
  std::istringstream in("{\"sign\":\"abc\"} tail");
  JsonValue value;
  CoutCapture capture;
  value.read(in);
  EXPECT_EQ(DescribeTree(value), "{\"sign\":\"abc\"}");
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ(rest, " tail");
  EXPECT_EQ(capture.Text(), "");
}

// Follows a chain of nested containers from the root: at each level the one
// member or element that is a container leads down. Every level above the
// innermost is rendered with that container shown as *.
struct Chain {
  int depth = 0;              // containers on the chain
  std::string firstLevel;     // the outermost level's rendering
  int levelsUnlikeFirst = 0;  // levels above the innermost that differ from it
  std::string innermost;      // full rendering of the innermost container
};

bool IsContainer(const JsonValue& value) {
  return value.kind() == JsonKind::Array || value.kind() == JsonKind::Object;
}

Chain FollowChain(const JsonValue& root) {
  Chain chain;
  const JsonValue* level = &root;
  while (IsContainer(*level)) {
    const JsonValue* child = nullptr;
    std::string shape;
    auto render = [&](const JsonValue& item) {
      if (!child && IsContainer(item)) {
        child = &item;
        return std::string("*");
      }
      return DescribeTree(item);
    };
    if (level->kind() == JsonKind::Array) {
      for (const auto& element : level->asArray()) shape += (shape.empty() ? "" : ",") + render(element);
      shape = "[" + shape + "]";
    } else {
      for (const auto& member : level->asObject())
        shape += (shape.empty() ? "" : ",") + DescribeBytes(member.first) + ":" + render(member.second);
      shape = "{" + shape + "}";
    }
    ++chain.depth;
    if (!child) {
      chain.innermost = DescribeTree(*level);
      break;
    }
    if (chain.depth == 1)
      chain.firstLevel = shape;
    else if (shape != chain.firstLevel)
      ++chain.levelsUnlikeFirst;
    level = child;
  }
  return chain;
}

std::string Repeat(const std::string& piece, int times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

struct DepthCase {
  const char* name;
  std::string input;
  int expectedDepth;
  std::string expectedFirstLevel;  // unused when expectedDepth is 1
  std::string expectedInnermost;
  int expectedTooDeepMessages;
};

void PrintTo(const DepthCase& depthCase, std::ostream* out) { *out << depthCase.name; }

const DepthCase DepthCases[] = {
    {"FullDepthIsRead", Repeat("[", 512) + Repeat("]", 512), 512, "[*]", "[]", 0},
    {"OneLevelTooDeep", Repeat("[", 513) + Repeat("]", 513), 512, "[*]", "[]", 1},
    // 1 MB: 200,000 levels of [10, ...]
    {"DeepArrays", Repeat("[10,", 200000) + Repeat("]", 200000), 512, "[10,*]", "[10]", 1},
    // 1 MB: 200,000 levels of {"a": ...}; the member whose value is cut stays null
    {"DeepObjects", Repeat("{\"a\":", 200000) + Repeat("}", 200000), 512, "{\"a\":*}", "{\"a\":null}", 1},
    {"DeepUnclosedArrays", Repeat("[", 200000), 512, "[*]", "[]", 1},
    // The cut value holds brackets inside strings; the element after it is still read.
    {"SiblingAfterCutValue", Repeat("[", 512) + "[\"]}\\\"]\",{\"x\":[]},[[]]],7" + Repeat("]", 512), 512,
     "[*]", "[7]", 1},
};

class JsonDepthTest : public testing::TestWithParam<DepthCase> {};

TEST_P(JsonDepthTest, DeepNestingIsCutAtTheLimit) {
  const DepthCase& depthCase = GetParam();
  JsonValue root;
  std::string printed;
  {
    CoutCapture capture;
    root.parse(depthCase.input);
    printed = capture.Text();
  }
  EXPECT_EQ(printed, Repeat(std::string(TooDeepMessage) + "\n", depthCase.expectedTooDeepMessages));
  const Chain chain = FollowChain(root);
  EXPECT_EQ(chain.depth, depthCase.expectedDepth);
  EXPECT_EQ(chain.firstLevel, depthCase.expectedFirstLevel);
  EXPECT_EQ(chain.levelsUnlikeFirst, 0);
  EXPECT_EQ(chain.innermost, depthCase.expectedInnermost);
}

INSTANTIATE_TEST_SUITE_P(Nesting, JsonDepthTest, testing::ValuesIn(DepthCases),
                         [](const testing::TestParamInfo<DepthCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

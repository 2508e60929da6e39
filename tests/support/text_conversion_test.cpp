#include "support/text_conversion.h"

#include <gtest/gtest.h>

namespace {

TEST(TextConversionTest, EmptyInGivesEmptyOut) {
  EXPECT_EQ(WideToUtf8(WideString()), "");
  EXPECT_EQ(WideToUtf8(WideString(), true), "");
  EXPECT_EQ(Utf8ToWide(std::string()), WideString());
  EXPECT_EQ(Utf8ToWide(std::string(), true), WideString());
}

struct RoundTripCase {
  const char* name;
  WideString wide;
  std::string utf8;
};

class TextRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(TextRoundTripTest, ConvertsBothWays) {
  const RoundTripCase& c = GetParam();
  EXPECT_EQ(WideToUtf8(c.wide), c.utf8);
  EXPECT_EQ(Utf8ToWide(c.utf8), c.wide);
}

INSTANTIATE_TEST_SUITE_P(Texts, TextRoundTripTest,
                         ::testing::Values(RoundTripCase{"Ascii", u"setup.exe", "setup.exe"},
                                           // e with acute accent: its UTF-8 bytes, never an ANSI byte
                                           RoundTripCase{"Accent", u"caf\u00e9", "caf\xC3\xA9"},
                                           RoundTripCase{"ThreeByteCharacters", u"C:\\Temp\\\u65e5\u672c",
                                                         "C:\\Temp\\\xE6\x97\xA5\xE6\x9C\xAC"},
                                           // a supplementary character: a surrogate pair, four bytes
                                           RoundTripCase{"SurrogatePair", u"\U0001F600", "\xF0\x9F\x98\x80"}),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(TextConversionTest, EmbeddedZeroEndsTheSourceUnlessWholeLength) {
  WideString wide(u"ab\0cd", 5);
  EXPECT_EQ(WideToUtf8(wide), "ab");
  EXPECT_EQ(WideToUtf8(wide, true), std::string("ab\0cd", 5));
  std::string narrow("ab\0cd", 5);
  EXPECT_EQ(Utf8ToWide(narrow), u"ab");
  EXPECT_EQ(Utf8ToWide(narrow, true), WideString(u"ab\0cd", 5));
  EXPECT_EQ(WideToUtf8(WideString(u"\0x", 2)), "");
}

TEST(TextConversionTest, InvalidSequencesBecomeReplacementCharacters) {
  // A lone lead byte, a stray continuation byte, an overlong '/', a UTF-8
  // encoded surrogate: each is replaced, the valid text around survives.
  EXPECT_EQ(Utf8ToWide("a\xC3z"), u"a\uFFFDz");
  EXPECT_EQ(Utf8ToWide("a\x80z"), u"a\uFFFDz");
  EXPECT_EQ(Utf8ToWide("\xC0\xAF!").back(), u'!');
  EXPECT_EQ(Utf8ToWide("\xC0\xAF!").find(u'/'), WideString::npos);
  EXPECT_EQ(Utf8ToWide("\xED\xA0\x80x").back(), u'x');
  EXPECT_EQ(Utf8ToWide("\xED\xA0\x80x").find(u'\xD800'), WideString::npos);
  // An unpaired surrogate in UTF-16.
  EXPECT_EQ(WideToUtf8(WideString(u"a") + static_cast<char16_t>(0xD800) + u"b"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(TextConversionTest, OutputSizeBounds) {
  // One code unit never gives more than three bytes, and no result ends with
  // the terminator.
  for (char16_t unit : {u'A', u'\u00e9', u'\u20ac', u'\uffff', static_cast<char16_t>(0xDC00)}) {
    SCOPED_TRACE("code unit " + std::to_string(unsigned(unit)));
    std::string out = WideToUtf8(WideString(1, unit));
    EXPECT_GE(out.size(), 1u);
    EXPECT_LE(out.size(), 3u);
    EXPECT_NE(out.back(), '\0');
  }
  // n UTF-8 bytes never give more than n code units.
  for (const std::string& text : {std::string("abc"), std::string("\xC3\xA9\xE2\x82\xAC"),
                                  std::string("\xF0\x9F\x98\x80"), std::string("\xFF\xFE\xFD")}) {
    EXPECT_LE(Utf8ToWide(text).size(), text.size()) << text;
  }
}

}  // namespace

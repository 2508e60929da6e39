// The install script's string operations, line cleaning, line selection and
// the destinations a line may name.
#include <gtest/gtest.h>

#include "install_script/install_script.h"
#include "support/text_conversion.h"

namespace {

TEST(InstallScript, StartsWith) {
  struct Case {
    const char* text;
    const char* prefix;
    bool ignoreCase;
    bool expected;
  } cases[] = {
      {"dep-gui", "dep", false, true}, {"DEP-gui", "dep", false, false},
      {"DEP-gui", "dep", true, true},  {"dep", "DEP", true, true},
      {"de", "dep", false, false},  // shorter than the prefix
      {"", "", false, true},        // an empty prefix always matches
      {"anything", "", true, true},    {"#comment", "#", false, true},
      {"\xC4x", "\xE4x", true, false},  // only A-Z are folded
      {"[x", "{x", true, false},        // nor the bytes next to them
  };
  // The last two cases differ only in bit 0x20, the bit that separates A–Z from a–z. Folding must
  // not treat other bytes that way.
  for (const Case& c : cases) {
    EXPECT_EQ(StartsWith(c.text, c.prefix, c.ignoreCase), c.expected) << c.text << " / " << c.prefix;
  }
}

// Fields are kept exactly as they appear between separators, so in each case here n separators
// give n + 1 fields. An empty text is one empty field, and a trailing comma adds an empty last
// one.
TEST(InstallScript, SplitFields) {
  using Fields = std::vector<std::string>;
  EXPECT_EQ(SplitFields("dep-gui,a.dll,a.dll", ','), (Fields{"dep-gui", "a.dll", "a.dll"}));
  EXPECT_EQ(SplitFields("", ','), (Fields{""}));
  EXPECT_EQ(SplitFields(",,", ','), (Fields{"", "", ""}));
  EXPECT_EQ(SplitFields("a, b", ','), (Fields{"a", " b"}));  // no trimming
  EXPECT_EQ(SplitFields("a,b,c,d,", ','), (Fields{"a", "b", "c", "d", ""}));
}

// Cleaning drops a leading UTF-8 byte-order mark, cuts at the first NUL and strips spaces, tabs
// and the newline from both ends. Other control bytes, even a trailing 0x7F, stay. The NUL case
// gives its input an explicit 16-byte length, since the literal alone would stop at the NUL.
TEST(InstallScript, CleanScriptLine) {
  struct Case {
    std::string piece;
    std::string line;
  } cases[] = {
      {"dep-gui,a,a\n", "dep-gui,a,a"},
      {"  \tdep-gui,a,a \t\n", "dep-gui,a,a"},
      {" \t \n", ""},
      {"dep-gui,a,Caf\xC3\xA9.txt\n", "dep-gui,a,Caf\xC3\xA9.txt"},  // a UTF-8 last character survives
      {"\xEF\xBB\xBF"
       "dep-gui,a,a\n",
       "dep-gui,a,a"},                                        // a byte-order mark is skipped
      {std::string("dep-gui,a,a\0junk", 16), "dep-gui,a,a"},  // nothing after the terminator
      {"dep\x01,a,a\x7f", "dep\x01,a,a\x7f"},                 // inner control bytes stay
  };
  for (const Case& c : cases) EXPECT_EQ(CleanScriptLine(c.piece), c.line) << c.piece;
}

// A line is ignored when it is empty or its first byte is '#'. An indented comment counts only
// once cleaning has removed its blanks, and a '#' later in the line means nothing.
TEST(InstallScript, IgnoredLines) {
  EXPECT_TRUE(IsIgnoredScriptLine(""));
  EXPECT_TRUE(IsIgnoredScriptLine("#dep-gui,a,a"));
  EXPECT_TRUE(IsIgnoredScriptLine(CleanScriptLine("   # indented comment\n")));
  EXPECT_FALSE(IsIgnoredScriptLine("dep-gui,a,a"));
  EXPECT_FALSE(IsIgnoredScriptLine("x#"));
}

// Conditions are the run mode, whether Windows is 64-bit, and the major version. A field must
// start with "dep" in lower case and contain "-" plus the run mode anywhere. An -x64 or -x86
// marker must match the architecture, and -w6+ and -w<6 pass on 6 and 5 respectively. A field
// carrying both markers of a pair matches nothing.
TEST(InstallScript, LineSelection) {
  const ScriptConditions x86Vista{"gui", false, 6};
  const ScriptConditions x64Vista{"gui", true, 6};
  const ScriptConditions x86Xp{"gui", false, 5};
  const ScriptConditions x64Xp{"gui", true, 5};
  const ScriptConditions silent{"silent", true, 10};
  struct Case {
    const char* field;
    ScriptConditions conditions;
    bool selected;
  } cases[] = {
      {"dep-gui", x86Vista, true},
      {"dep-gui", x64Xp, true},  // no marker: every architecture and version
      {"dep-gui-x64", x64Vista, true},
      {"dep-gui-x64", x86Vista, false},
      {"dep-gui-x86", x86Vista, true},
      {"dep-gui-x86", x64Vista, false},
      {"dep-gui-w6+", x86Vista, true},
      {"dep-gui-w6+", x86Xp, false},
      {"dep-gui-w<6", x86Xp, true},
      {"dep-gui-w<6", x64Vista, false},
      {"dep-gui-x64-w<6", x64Xp, true},
      {"dep-gui-x64-w<6", x64Vista, false},
      {"dep-gui-x86-x64", x86Vista, false},  // both of a pair: never
      {"dep-gui-x86-x64", x64Vista, false},
      {"dep-gui-w6+-w<6", x86Vista, false},
      {"dep-gui-w6+-w<6", x86Xp, false},
      {"gui-dep", x86Vista, false},  // no "dep" prefix
      {"Dep-gui", x86Vista, false},  // case-sensitive
      {"dep-guix", x86Vista, true},  // the run mode is a substring test
      {"depgui", x86Vista, false},   // the hyphen is part of the marker
      {"dep-GUI", x86Vista, false},
      {"dep-silent", x86Vista, false},
      {"dep-silent", silent, true},
      {"dep-gui", silent, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLineSelected(c.field, c.conditions), c.selected)
        << c.field << " run mode " << c.conditions.runMode << " 64-bit " << c.conditions.on64BitWindows
        << " version " << c.conditions.osMajorVersion;
  }
}

// DestinationProblem returns null for an allowed destination and a non-null problem otherwise.
// Refused: empty text; any part Windows reads as "..", with either separator; rooted, UNC or
// drive-qualified paths; a colon; and a device name as a part's base name, whatever the extension
// or trailing dot or blank, including COM with a superscript digit. Names that merely begin like a
// device, COM10 or a bare LPT pass.
TEST(InstallScript, DestinationsStayInsideTheWorkDirectory) {
  struct Case {
    const char16_t* destination;
    bool allowed;
  } cases[] = {
      {u"a.dll", true},
      {u"drivers\\drv.sys", true},
      {u"x\\.\\y.txt", true},
      {u"Caf\u00e9.txt", true},
      {u"..a\\b..\\c..d", true},  // dots inside a name are no level
      {u"", false},
      {u"..\\evil.dll", false},
      {u"a\\..\\..\\evil.dll", false},
      {u"a/../../evil.dll", false},
      {u"../evil.dll", false},
      {u"a\\...\\evil.dll", false},  // Windows reads "..." and ".. " as ".."
      {u"a\\.. \\evil.dll", false},
      {u"a\\..", false},
      {u"\\Windows\\evil.dll", false},
      {u"/etc/evil", false},
      {u"\\\\server\\share\\evil.dll", false},
      {u"//server/share/evil", false},
      {u"C:\\Windows\\evil.dll", false},
      {u"C:evil.dll", false},
      {u"a.txt:stream", false},
      // Names Windows opens as devices, in any directory, with any extension.
      {u"CON", false},
      {u"sub\\nul.txt", false},
      {u"Com1", false},
      {u"lpt9.log", false},
      {u"aux .txt", false},
      {u"PRN.", false},
      {u"conout$", false},
      {u"COM\u00B9", false},
      {u"CON\\file.txt", false},
      {u"console.txt", true},
      {u"COM10", true},
      {u"nul_device.txt", true},
      {u"LPT", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DestinationProblem(c.destination) == nullptr, c.allowed) << WideToUtf8(c.destination);
  }
}

// One line decided whole, as the stub and the bundling tool both read it.
TEST(InstallScript, DecideScriptLine) {
  using Kind = ScriptLineDecision::Kind;
  ScriptConditions silent64;
  silent64.runMode = "silent";
  silent64.on64BitWindows = true;
  silent64.osMajorVersion = 10;
  struct Case {
    const char* name;
    const char* line;
    Kind kind;
    const char* entryName;
    const char* destination;
  } cases[] = {
      {"comment", "# dep-silent,a,a", Kind::Ignored, "", ""},
      {"empty line", "", Kind::Ignored, "", ""},
      {"other run mode", "dep-gui,a.txt,a.txt", Kind::NotSelected, "", ""},
      {"other architecture", "dep-silent-x86,a.txt,a.txt", Kind::NotSelected, "", ""},
      {"not dep", "dap-silent,a.txt,a.txt", Kind::NotSelected, "", ""},
      {"selected, two fields", "dep-silent,a.txt", Kind::NoDestination, "", ""},
      {"selected, leaves the work directory", "dep-silent,a.txt,..\\a.txt", Kind::BadDestination, "a.txt",
       "..\\a.txt"},
      {"selected", "dep-silent-x64-w6+,drv64.sys,drivers\\drv.sys,unused", Kind::Extract, "drv64.sys",
       "drivers\\drv.sys"},
      {"blank kept in the destination", "dep-silent,a.txt, a.txt", Kind::Extract, "a.txt", " a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScriptLineDecision decision = DecideScriptLine(c.line, silent64);
    EXPECT_EQ(decision.kind, c.kind);
    EXPECT_EQ(decision.entryName, c.entryName);
    EXPECT_EQ(decision.destinationText, c.destination);
    // destination is the widened form of destinationText, so converting it back to UTF-8 gives the
    // same text, empty when none was taken.
    EXPECT_EQ(WideToUtf8(decision.destination), c.destination);
    EXPECT_EQ(decision.problem != nullptr, c.kind == Kind::BadDestination);
  }
}

}  // namespace

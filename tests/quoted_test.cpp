// How messages show names and typed texts: one line of valid text, whatever
// bytes the name holds.

#include "synthesis/quoted.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tessarine {
namespace {

struct QuoteCase {
  const char* name;
  std::string text;
  std::string shown;
};
void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }

class QuotedTable : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuotedTable, ShowsTheTextOnOneLineOfValidUtf8) {
  const QuoteCase& c = GetParam();
  EXPECT_EQ(Quoted(c.text), c.shown);
}

// A text is well-formed UTF-8 exactly when Quoted escapes none of its bytes
// above 0x7f but the C1 controls' (control characters are escaped in
// well-formed text too).
TEST_P(QuotedTable, WellFormedUtf8IsWhatQuotedLeavesUnescaped) {
  const QuoteCase& c = GetParam();
  bool escapesHighByte = false;
  for (std::size_t at = c.shown.find("\\x"); at != std::string::npos; at = c.shown.find("\\x", at + 1)) {
    if (c.shown.compare(at, 6, "\\xc2\\x") == 0 && at + 6 < c.shown.size() &&
        (c.shown[at + 6] == '8' || c.shown[at + 6] == '9')) {
      at += 7;  // a C1 control, both of its bytes
      continue;
    }
    if (at + 2 < c.shown.size() && std::string_view("89abcdef").find(c.shown[at + 2]) != std::string_view::npos) {
      escapesHighByte = true;
    }
  }
  EXPECT_EQ(IsWellFormedUtf8(c.text), !escapesHighByte);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, QuotedTable,
    ::testing::Values(QuoteCase{"Plain", "out/holo gram.bmp", "\"out/holo gram.bmp\""}, QuoteCase{"Empty", "", "\"\""},
                      QuoteCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                      QuoteCase{"LineEndsAndTab", "1\n2\r\t", "\"1\\x0a2\\x0d\\x09\""},
                      QuoteCase{"NulAndDelete", std::string("a\0b\x7f", 4), "\"a\\x00b\\x7f\""},
                      // Well-formed UTF-8 is the name as the user typed it.
                      QuoteCase{"TwoByteLetter", "h\xc3\xa9lium.bmp", "\"h\xc3\xa9lium.bmp\""},
                      QuoteCase{"ThreeByteSign", "\xe2\x82\xac", "\"\xe2\x82\xac\""},
                      QuoteCase{"FourByteSign", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
                      // Bytes that no UTF-8 text holds would break the message's encoding.
                      QuoteCase{"Latin1Byte", "h\xe9lium", "\"h\\xe9lium\""},
                      QuoteCase{"LoneContinuation", "\x80", "\"\\x80\""},
                      QuoteCase{"CutSequence", "\xe2\x82", "\"\\xe2\\x82\""},
                      QuoteCase{"OverlongSlash", "\xc0\xaf", "\"\\xc0\\xaf\""},
                      QuoteCase{"OverlongThreeBytes", "\xe0\x80\xaf", "\"\\xe0\\x80\\xaf\""},
                      QuoteCase{"Surrogate", "\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},
                      QuoteCase{"BeyondUnicode", "\xf4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\""},
                      QuoteCase{"ControlInsideASequence", "\xc3\n", "\"\\xc3\\x0a\""},
                      // The C1 controls are well-formed but controls; the letters after them are not.
                      QuoteCase{"C1Controls",
                                "a\xc2\x85"
                                "b\xc2\x9b",
                                "\"a\\xc2\\x85b\\xc2\\x9b\""},
                      QuoteCase{"FirstLetterAfterC1", "\xc2\xa0\xc2\xa9", "\"\xc2\xa0\xc2\xa9\""}),
    [](const ::testing::TestParamInfo<QuoteCase>& paramInfo) { return std::string(paramInfo.param.name); });

}  // namespace
}  // namespace tessarine

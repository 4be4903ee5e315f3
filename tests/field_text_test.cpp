/*
 * Pins down how the text of a numeric field becomes a double, at two levels. ParseDecimal gives a
 * number for whatever characters it meets, even when the result makes no sense as a reading of the
 * text. ReadNumericField accepts plain decimals with an optional minus and surrounding blanks, and
 * answers other texts with a failure that starts with the field's label. Both tables compare bit
 * for bit, so some expected values lie one unit in the last place away from the nearest double.
 */
#include "app/field_text.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <cstring>
#include <string>

namespace tessarine {
namespace {

// Rows with an inner NUL pass an explicit length, since building a string from a bare pointer
// would stop at the NUL. Their literals are split after \0 because the digits that follow would
// otherwise join the octal escape.
struct ParseCase {
  const char* name;
  std::string text;  // may hold NUL bytes
  double expected;
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// Bits, not closeness: the reader must reproduce every last bit.
void ExpectSameBits(double expected, double actual) {
  // Comparing with == would let -0.0 pass for 0.0; comparing the bytes does not.
  EXPECT_EQ(std::memcmp(&expected, &actual, sizeof(double)), 0)
      << "expected " << expected << " (" << std::hexfloat << expected << "), got " << actual << " (" << actual << ")"
      << std::defaultfloat;
}

class ParseDecimalTable : public ::testing::TestWithParam<ParseCase> {};

// The odd expectations follow from counting a character as its code minus that of '0'. A comma is
// 44 - 48 = -4, so "1,5" gives (1 * 10 - 4) * 10 + 5 = 65. A minus is -3, so "-1" gives -3 * 10 +
// 1 = -29. In "1.5." the second point is -2, and working inward from the end gives (-2 / 10 + 5) /
// 10 = 0.48, hence 1.48.
TEST_P(ParseDecimalTable, ReproducesTheResultBitForBit) {
  const ParseCase& c = GetParam();
  // The full size is passed even when the text holds a NUL, so the reader itself has to stop
  // there: five bytes starting "12\0" give 12.
  ExpectSameBits(c.expected, ParseDecimal(c.text.data(), c.text.size()));
}

// The worked results, and the edges of the reader: fractions from the last
// digit inward, every non-digit counted by its value, NUL ending the text and
// the 32-bit wrap-around of the integer part.
INSTANTIATE_TEST_SUITE_P(
    WorkedTable, ParseDecimalTable,
    ::testing::Values(ParseCase{"Integer", "2500", 2500.0}, ParseCase{"OneFractionDigit", "0.1", 0.1},
                      ParseCase{"ThreeFractionDigits", "0.333", 0.333},
                      ParseCase{"WavelengthOneUlpBelow", "0.00066", std::nextafter(0.00066, 0.0)},
                      ParseCase{"SevenHundredthsOneUlpBelow", "0.07", std::nextafter(0.07, 0.0)},
                      ParseCase{"ElevenHundredthsOneUlpAbove", "0.11", std::nextafter(0.11, 1.0)},
                      ParseCase{"NothingAfterPoint", "5.", 5.0}, ParseCase{"EmptyIntegerPart", ".5", 0.5},
                      ParseCase{"Empty", "", 0.0}, ParseCase{"OnlyPoint", ".", 0.0},
                      ParseCase{"MinusIsMinusThree", "-1", -29.0}, ParseCase{"MinusWithFraction", "-0.5", -29.5},
                      ParseCase{"CommaIsNotASeparator", "1,5", 65.0}, ParseCase{"LeadingSpace", " 5", -155.0},
                      ParseCase{"TrailingSpace", "5 ", 34.0}, ParseCase{"SecondPointIsMinusTwo", "1.5.", 1.48},
                      ParseCase{"LetterInFraction", "1.e", 6.3}, ParseCase{"Letters", "ab", 540.0},
                      ParseCase{"PlusIsMinusFive", "+1", -49.0}, ParseCase{"CapitalE", "E", 21.0},
                      ParseCase{"HighByteIsNegative", std::string("\xE9"), -71.0},
                      ParseCase{"NulEndsTheText",
                                std::string("12\0"
                                            "34",
                                            5),
                                12.0},
                      ParseCase{"NulInFraction",
                                std::string("1.5\0"
                                            "9",
                                            5),
                                1.5},
                      ParseCase{"LargestInteger", "2147483647", 2147483647.0},
                      ParseCase{"TwoToTheThirtyOneWraps", "2147483648", -2147483648.0},
                      ParseCase{"TwoToTheThirtyTwoWrapsToZero", "4294967296", 0.0},
                      ParseCase{"WrapKeepsTheFraction", "4294967296.5", 0.5}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST(ParseDecimal, ReadsNoCharacterAtOrBeyondLength) {
  const char text[] = "12345";
  ExpectSameBits(123.0, ParseDecimal(text, 3));
  // A length of zero reads as 0.0, the same as an empty text.
  ExpectSameBits(0.0, ParseDecimal(text, 0));
  // Nothing past `length` is touched, so a buffer without a NUL is safe.
  const char unterminated[2] = {'7', '8'};
  ExpectSameBits(78.0, ParseDecimal(unterminated, 2));
}

// The count is of characters before the NUL, the point included, so "0.00066" is 7. In the last
// literal the NUL at index 2 hides "cd".
TEST(TextLength, CountsUpToTheFirstNul) {
  EXPECT_EQ(TextLength(""), 0u);
  EXPECT_EQ(TextLength("0.00066"), 7u);
  EXPECT_EQ(TextLength("ab\0cd"), 2u);
}

// Refused rows carry 0 in `expected` as a filler that the test does not compare.
struct FieldCase {
  const char* name;
  std::string text;
  bool accepted;
  double expected;  // when accepted
};
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class ReadNumericFieldTable : public ::testing::TestWithParam<FieldCase> {};

// One body serves both outcomes. An accepted text must match to the last bit; a refused one must
// name the field at the very start of its message.
TEST_P(ReadNumericFieldTable, AcceptsDecimalsAndRefusesEverythingElse) {
  const FieldCase& c = GetParam();
  const Result<double> read = ReadNumericField(c.text, "Length wave, mm");
  if (c.accepted) {
    // Fatal, so that the value of a failed result is not compared.
    ASSERT_TRUE(read.ok()) << read.error;
    ExpectSameBits(c.expected, read.value);
  } else {
    EXPECT_FALSE(read.ok()) << "accepted as " << read.value;
    // Searching backwards from position 0 can match just at the start, which makes this a
    // starts-with test.
    EXPECT_EQ(read.error.rfind("Length wave, mm: ", 0), 0u) << read.error;
  }
}

// The sign is applied to the reading of the digits after it: "-0.11" is the exact negative of what
// "0.11" gives, while ParseDecimal would count the minus as a digit. At least one digit is needed
// once there is anything but blanks, so "5." passes and "." does not. The whole part is limited by
// value, not by digit count: 2147483647 passes even behind leading zeros, and 2147483648, which
// ParseDecimal wraps to a negative number, is refused.
INSTANTIATE_TEST_SUITE_P(Forms, ReadNumericFieldTable,
                         ::testing::Values(
                             // Accepted texts give exactly what the positional reader gives.
                             FieldCase{"Wavelength", "0.00066", true, std::nextafter(0.00066, 0.0)},
                             FieldCase{"Integer", "2500", true, 2500.0}, FieldCase{"Empty", "", true, 0.0},
                             FieldCase{"OnlySpaces", "   ", true, 0.0},
                             FieldCase{"SurroundingBlanks", " \t2.5 ", true, 2.5},
                             FieldCase{"Negative", "-5", true, -5.0}, FieldCase{"NegativeFraction", "-0.5", true, -0.5},
                             FieldCase{"NegativeBarePoint", "-.25", true, -0.25},
                             FieldCase{"BarePointFirst", ".5", true, 0.5}, FieldCase{"BarePointLast", "5.", true, 5.0},
                             FieldCase{"NegativeElevenHundredths", "-0.11", true, -std::nextafter(0.11, 1.0)},
                             FieldCase{"LargestWholePart", "2147483647", true, 2147483647.0},
                             FieldCase{"LeadingZerosDoNotCount", "0002147483647.5", true, 2147483647.5},
                             // Everything that the positional reader would turn into a silent wrong value.
                             FieldCase{"Comma", "0,00066", false, 0}, FieldCase{"InnerSpace", "1 5", false, 0},
                             FieldCase{"Plus", "+5", false, 0}, FieldCase{"Letters", "abc", false, 0},
                             FieldCase{"Exponent", "1e3", false, 0}, FieldCase{"SecondPoint", "1.5.", false, 0},
                             FieldCase{"OnlyPoint", ".", false, 0}, FieldCase{"OnlyMinus", "-", false, 0},
                             FieldCase{"MinusPoint", "-.", false, 0}, FieldCase{"DoubleMinus", "--5", false, 0},
                             FieldCase{"TrailingMinus", "5-", false, 0}, FieldCase{"HighByte", "5\xE9", false, 0},
                             FieldCase{"Nul",
                                       std::string("5\0"
                                                   "1",
                                                   3),
                                       false, 0},
                             FieldCase{"WholePartWouldWrap", "2147483648", false, 0},
                             FieldCase{"NegativeWholePartWouldWrap", "-3000000000.5", false, 0}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST(ReadNumericField, MessageQuotesTheTextAsTyped) {
  EXPECT_EQ(ReadNumericField("0,00066", "Length wave, mm").error,
            "Length wave, mm: \"0,00066\" is not a decimal number");
  // The line break is shown as the four characters \x0a, followed by the 2 that was typed, so the
  // message stays on one line.
  EXPECT_EQ(ReadNumericField("1\n2", "--focus").error, "--focus: \"1\\x0a2\" is not a decimal number");
}

}  // namespace
}  // namespace tessarine

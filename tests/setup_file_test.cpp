/*
 * Checks the reading, writing and name handling of set-up files, which hold a set-up as TOML keys.
 * Most tests pass a short document to ParseSetup and inspect either the value or the error of the
 * Result; the name given with the document serves only to appear in messages. The writing tests
 * start from a Setup built in code, turn it into text with FormatSetup or a file with
 * WriteSetupFile, and parse it again to compare. Tests that touch the disk work inside a
 * ScratchFolder, and the last group also makes that folder the working folder, because relative
 * names are what it checks. Large sets of cases are value-parameterised tables, so a new case is
 * usually one more entry.
 */
#include "app/setup_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "synthesis/quoted.h"
#include "tests/bmp_fixture.h"

namespace tessarine {

// A set-up in a failed expectation, as the file it would make.
void PrintTo(const Setup& setup, std::ostream* os) { *os << "\n" << FormatSetup(setup); }

namespace {

using testing::ScratchFolder;

// Inside a TEST body a plain `Setup` finds testing::Test::Setup, googletest's
// trap for a misspelt SetUp, so the bodies spell the type tessarine::Setup.

void WriteText(const std::string& path, std::string_view text) {
  // The length comes from the view, so a text with a NUL or a carriage return in it is passed on
  // whole.
  testing::WriteBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::string ReadText(const std::string& path) {
  const std::vector<std::uint8_t> bytes = testing::ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// For documents that must parse. ASSERT_TRUE cannot be used in a function that returns a value, so
// a refusal is recorded as a failure and the caller goes on with whatever value the result holds.
Setup Parsed(std::string_view document) {
  Result<tessarine::Setup> read = ParseSetup(document, "scene.toml");
  EXPECT_TRUE(read.ok()) << read.error;
  return read.value;
}

// The shipped example, as scripts/example.sh runs it.
Setup LetterExample() {
  // Numbers are held as text, so each one must match the example file character by character:
  // "0.00066", not 6.6e-4. kOutputFile stays unset, which NeverWritesTheOutput needs when it
  // compares a set-up read back with this one. The writing tests use this set-up too, so a change
  // here also changes the text they expect.
  Setup setup;
  setup.texts[Field::kFocus] = "2500";
  setup.texts[Field::kLengthWave] = "0.00066";
  setup.texts[Field::kBeta] = "3";
  setup.texts[Field::kXMin] = "-6.4";
  setup.texts[Field::kXMax] = "6.4";
  setup.texts[Field::kYMin] = "-6.4";
  setup.texts[Field::kYMax] = "6.4";
  setup.texts[Field::kDelta] = "0.025";
  setup.texts[Field::kSizePixels] = "4";
  setup.texts[Field::kInputFile] = "letter.bmp";
  setup.mode = SynthesisMode::Pixels;
  setup.size = "512x512";
  return setup;
}

TEST(SetupFile, ReadsTheShippedExample) {
  // TESSARINE_SOURCE_DIR must expand to a string literal, since it is joined to the path by
  // placing the two side by side.
  const Result<tessarine::Setup> read = ReadSetupFile(TESSARINE_SOURCE_DIR "/examples/letter.toml");
  ASSERT_TRUE(read.ok()) << read.error;
  // An edit to examples/letter.toml has to be repeated in LetterExample, or this comparison fails.
  EXPECT_EQ(read.value, LetterExample());
}

// ---------------------------------------------------------------------------
// Numbers: the text as written, bare or in quotes.

struct NumberCase {
  // Becomes part of the test's name, so it has to be unique within its table and made of letters,
  // digits and underscores alone.
  const char* name;
  std::string written;  // the value as it stands after `focus = `, bare
  std::string text;  // what the set-up holds
};
// googletest prints a parameter through this function when a case fails; without it the struct
// would be dumped as raw bytes.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class BareNumberTable : public ::testing::TestWithParam<NumberCase> {};

// Each case is parsed twice, as `focus = 2500.000` and as `focus = "2500.000"`. TOML sees a float
// in the first and a string in the second, yet both have to end as the text 2500.000, trailing
// zeros included.
TEST_P(BareNumberTable, BareAndQuotedGiveTheSameText) {
  const NumberCase& c = GetParam();
  EXPECT_EQ(Parsed("focus = " + c.written + "\n").texts[Field::kFocus], c.text);
  EXPECT_EQ(Parsed("focus = \"" + c.written + "\"\n").texts[Field::kFocus], c.text);
}

// Each text differs from what printing the parsed double or integer back
// would give (6.6e-4, 2500, 0, 0.7186374077672705, ...).
INSTANTIATE_TEST_SUITE_P(
    Forms, BareNumberTable,
    ::testing::Values(NumberCase{"Integer", "2500", "2500"}, NumberCase{"Wavelength", "0.00066", "0.00066"},
                      NumberCase{"Negative", "-6.4", "-6.4"}, NumberCase{"TrailingZeros", "2500.000", "2500.000"},
                      NumberCase{"NegativeZero", "-0", "-0"}, NumberCase{"NegativeZeroPointZero", "-0.0", "-0.0"},
                      NumberCase{"SeventeenFractionDigits", "0.71863740776727045", "0.71863740776727045"},
                      NumberCase{"BeyondDoublePrecision", "0.10000000000000001", "0.10000000000000001"},
                      NumberCase{"LargestWholePart", "2147483647", "2147483647"}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST(SetupFile, KeepsTheSourceTextOfANumberThatDoesNotPrintBack) {
  // The nearest double prints as 0.7186374077672705; the field reader must see
  // the 17 digits that were written.
  const tessarine::Setup setup = Parsed("size-pixels = 0.71863740776727045\n");
  // With its leading "0." this text has 19 characters, exactly the longest number the reader
  // takes, so it also covers the upper end of the length rule.
  EXPECT_EQ(setup.texts[Field::kSizePixels], "0.71863740776727045");
}

// The value kept must stop before whatever follows it: a '#' with no blank between, a tab, a
// carriage return, or nothing at all after ymax. One character too many, such as "6.4\t", would
// fail the exact comparisons below.
TEST(SetupFile, NumberTextEndsWhereTheNumberEnds) {
  // Comments, blanks, CRLF and the end of the document right after a number.
  const tessarine::Setup setup = Parsed(
      "focus = 2500# mm\n"
      "length-wave = 0.00066 # nm\r\n"
      "beta = 3\t\t#\tthe recommended divisor\n"
      "xmin = -6.4 #\r\n"
      "\txmax\t=\t6.4\t\n"
      "ymin = -6.4\r\n"
      "ymax = 6.4");
  EXPECT_EQ(setup.texts[Field::kFocus], "2500");
  EXPECT_EQ(setup.texts[Field::kLengthWave], "0.00066");
  EXPECT_EQ(setup.texts[Field::kBeta], "3");
  EXPECT_EQ(setup.texts[Field::kXMin], "-6.4");
  EXPECT_EQ(setup.texts[Field::kXMax], "6.4");
  EXPECT_EQ(setup.texts[Field::kYMin], "-6.4");
  EXPECT_EQ(setup.texts[Field::kYMax], "6.4");
}

// Bare numbers, quoted names and the model each meet a CRLF line end, so a carriage return drawn
// into any of these values would show. The document gives a template and no size because a set-up
// may hold just one of them.
TEST(SetupFile, ReadsAFileWithCrlfLineEnds) {
  const tessarine::Setup setup = Parsed(
      "# the example\r\n"
      "focus = 2500\r\n"
      "delta = 0.025 # mm\r\n"
      "input = \"letter.bmp\"\r\n"
      "\r\n"
      "model = \"pixels\"\r\n"
      "template = \"none.bmp\"\r\n");
  EXPECT_EQ(setup.texts[Field::kFocus], "2500");
  EXPECT_EQ(setup.texts[Field::kDelta], "0.025");
  EXPECT_EQ(setup.texts[Field::kInputFile], "letter.bmp");
  EXPECT_EQ(setup.mode, SynthesisMode::Pixels);
  EXPECT_EQ(setup.templateFileName, "none.bmp");
}

TEST(SetupFile, FindsNumbersAmongMultiByteText) {
  // Multi-byte characters on the lines before a number, after it on its own
  // line and inside a string that spans lines must not shift where it is found.
  const tessarine::Setup setup = Parsed(
      "# Größe: 😀 ☃\n"
      "input = \"Ünï 😀.bmp\" # é\n"
      "focus = 12.5 # größe 😀\n"
      "template = \"\"\"\n"
      "☃😀\n"
      "é.bmp\"\"\"\n"
      "beta = -3 #☃\n");
  EXPECT_EQ(setup.texts[Field::kFocus], "12.5");
  EXPECT_EQ(setup.texts[Field::kBeta], "-3");
  EXPECT_EQ(setup.texts[Field::kInputFile], "Ünï 😀.bmp");
  // TOML drops a line break that directly follows the opening three quotes, so the name begins
  // with the snowman; the break after the first line of content belongs to the name and stays.
  EXPECT_EQ(setup.templateFileName, "☃😀\né.bmp");
}

// The literal is split after the mark because 'f' is a hexadecimal digit: written in one piece,
// the last escape would swallow the first letter of focus.
TEST(SetupFile, FindsTheFirstNumberAfterAByteOrderMark) {
  // The mark is three bytes before line 1, column 1, where toml++ starts counting.
  const tessarine::Setup setup = Parsed(
      "\xEF\xBB\xBF"
      "focus = 2500\nbeta = 3\n");
  EXPECT_EQ(setup.texts[Field::kFocus], "2500");
  // The second line has no mark in front of it, so adding the three bytes to a line's own start
  // again would show up here.
  EXPECT_EQ(setup.texts[Field::kBeta], "3");
}

struct OffsetCase {
  const char* name;
  std::string document;
  // Both count from 1, and one code point is one column whatever its length in bytes. A zero in
  // either has no offset.
  std::uint32_t line, column;
  std::optional<std::size_t> offset;  // counted by hand
};
void PrintTo(const OffsetCase& c, std::ostream* os) { *os << c.name; }

class ByteOffsetTable : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(ByteOffsetTable, MapsCodePointColumnsToBytes) {
  const OffsetCase& c = GetParam();
  EXPECT_EQ(detail::ByteOffsetOf(c.document, c.line, c.column), c.offset);
}

// "é€😀" takes 2, 3 and 4 bytes and one column each: in `"é€😀" = 1.5` the
// number starts at column 9 and byte 14 and ends (exclusive) at column 12, the
// end of the document, byte 17.
INSTANTIATE_TEST_SUITE_P(Positions, ByteOffsetTable,
                         ::testing::Values(OffsetCase{"FirstColumn", "a = 1", 1, 1, 0},
                                           OffsetCase{"Ascii", "a = 1", 1, 5, 4},
                                           OffsetCase{"MultiByteBeforeOnTheLine", "\"é€😀\" = 1.5", 1, 9, 14},
                                           OffsetCase{"EndOfDocument", "\"é€😀\" = 1.5", 1, 12, 17},
                                           OffsetCase{"PastTheEnd", "\"é€😀\" = 1.5", 1, 13, std::nullopt},
                                           OffsetCase{"SecondLineAfterMultiByte", "x = \"éé\"\ny = 0.7\n", 2, 5, 15},
                                           OffsetCase{"ByteOrderMarkIsNotCounted",
                                                      "\xEF\xBB\xBF"
                                                      "a = 1",
                                                      1, 5, 7},
                                           OffsetCase{"ByteOrderMarkOnlyOnLineOne",
                                                      "\xEF\xBB\xBF"
                                                      "a = 1\nb = 2",
                                                      2, 5, 13},
                                           OffsetCase{"CarriageReturnIsAColumn", "a = 1\r\nb = 2", 1, 7, 6},
                                           OffsetCase{"LineStopsAtItsNewline", "a = 1\r\nb = 2", 1, 8, std::nullopt},
                                           OffsetCase{"AfterCrlf", "a = 1\r\nb = 2", 2, 5, 11},
                                           OffsetCase{"EmptyLastLine", "a = 1\n", 2, 1, 6},
                                           OffsetCase{"NoSuchLine", "a = 1\n", 3, 1, std::nullopt},
                                           OffsetCase{"LineZero", "a = 1", 0, 1, std::nullopt},
                                           OffsetCase{"ColumnZero", "a = 1", 1, 0, std::nullopt}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// ---------------------------------------------------------------------------
// What is accepted besides the plain forms.

TEST(SetupFile, AcceptsWhatTomlAllowsAndTheFieldsTake) {
  EXPECT_EQ(Parsed(""), tessarine::Setup{});
  // No key is required at this level: a document without keys parses to a default set-up, and it
  // is not an error that the focus or the input is missing.
  EXPECT_EQ(Parsed("# only a comment\n\n"), tessarine::Setup{});
  // Quoted keys, escapes in keys, literal strings.
  EXPECT_EQ(Parsed("\"fo\\u0063us\" = 12.5\n").texts[Field::kFocus], "12.5");
  // A key in quotes names the same field as the bare one, whichever kind of quotes TOML is given.
  EXPECT_EQ(Parsed("'size-pixels' = 4\n").texts[Field::kSizePixels], "4");
  // Inside TOML's single quotes a backslash stands for itself, so the doubled ones here are C++
  // escapes and the document holds one at each place.
  EXPECT_EQ(Parsed("input = 'C:\\pictures\\a.bmp'\n").texts[Field::kInputFile], "C:\\pictures\\a.bmp");
  // Numbers in quotes are kept as written, blanks and all, as a typed field is.
  EXPECT_EQ(Parsed("beta = \"  3 \"\n").texts[Field::kBeta], "  3 ");
  // Bare, this form is a TOML syntax error, as the BarePointFirst refusal shows; in quotes it goes
  // to the field reader, which takes it.
  EXPECT_EQ(Parsed("beta = \".5\"\n").texts[Field::kBeta], ".5");
  EXPECT_EQ(Parsed("beta = \"007\"\n").texts[Field::kBeta], "007");
  // The size as written, checked but not rewritten.
  EXPECT_EQ(Parsed("size = \" 1000 X 20 \"\n").size, " 1000 X 20 ");
  // "grid" stands in place of a width and height, and the size does not keep the model on the next
  // line from being read.
  EXPECT_EQ(Parsed("size = \"grid\"\nmodel = \"rectangle\"\n").mode, SynthesisMode::Rectangle);
  // Absent keys stay absent: nothing but the focus is set here.
  const tessarine::Setup focusOnly = Parsed("focus = 1\n");
  // Walking kFields rather than a written list means a field added to that table is checked here
  // without a change.
  for (const FieldInfo& entry : kFields) {
    EXPECT_EQ(focusOnly.texts[entry.field].has_value(), entry.field == Field::kFocus) << entry.option;
  }
  // Mode, template and size live outside the texts, so the loop above does not reach them.
  EXPECT_FALSE(focusOnly.mode || focusOnly.templateFileName || focusOnly.size);
}

// ---------------------------------------------------------------------------
// Refusals: each names the file, the line (and column, for TOML's own errors)
// and the key.

struct RefusalCase {
  const char* name;
  std::string document;
  // Usually the quoted file name, the line and the key. TOML's own errors give a column in place
  // of the key.
  std::string start;  // the message begins with this
  std::string fragment;  // and holds this
  // Left out by most cases; the test then skips this check.
  const char* absent = "";  // and, when given, not this
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusalTable : public ::testing::TestWithParam<RefusalCase> {};

// Runs every refusal table below. The expected start pins the place of the fault, the fragment its
// reason, and the rest of the wording is left free.
TEST_P(RefusalTable, NamesTheFileTheLineAndTheKey) {
  const RefusalCase& c = GetParam();
  const Result<tessarine::Setup> read = ParseSetup(c.document, "scene.toml");
  // Without an error the checks below would have nothing to judge, so the test stops here and
  // prints the set-up that was wrongly accepted.
  ASSERT_FALSE(read.ok()) << "accepted:" << FormatSetup(read.value);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. The places in it are exact: in "focus = 1 2" the unexpected 2 is the eleventh character,
  // hence column 11, and in "size = 1000x1000" the x is the twelfth.
  EXPECT_EQ(read.error.rfind(c.start, 0), 0u) << read.error;
  EXPECT_NE(read.error.find(c.fragment), std::string::npos) << read.error;
  // An empty text is found at position 0 of any message, so without this condition every case that
  // leaves `absent` out would fail.
  if (*c.absent != '\0') {
    EXPECT_EQ(read.error.find(c.absent), std::string::npos) << read.error;
  }
  // Messages stay on one line even where the document or the value at fault spans several.
  EXPECT_EQ(read.error.find('\n'), std::string::npos) << "one line: " << read.error;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, RefusalTable,
    ::testing::Values(
        RefusalCase{"UnknownKey", "focus = 2500\nfokus = 2500\n", "\"scene.toml\" line 2: key \"fokus\": ",
                    "is not a set-up key; the keys are focus, length-wave, beta, xmin, xmax, ymin, ymax, delta, "
                    "size-pixels, input, model, template, size, threshold, object, random-phase, levels, gray-map"},
        RefusalCase{"OutputKey", "input = \"a.bmp\"\noutput = \"out.bmp\"\n",
                    "\"scene.toml\" line 2: key \"output\": ", "never names the output"},
        RefusalCase{"OutputKeyOfAnyType", "output = 5\n",
                    "\"scene.toml\" line 1: key \"output\": ", "never names the output"},
        RefusalCase{"TemplateThenSize", "template = \"none.bmp\"\nsize = \"100x100\"\n",
                    "\"scene.toml\" line 2: key \"size\": ", "cannot be given with \"template\" (line 1)"},
        RefusalCase{"SizeThenTemplate", "size = \"grid\"\n\ntemplate = \"none.bmp\"\n",
                    "\"scene.toml\" line 3: key \"template\": ", "cannot be given with \"size\" (line 1)"},
        RefusalCase{"Table", "focus = 1\n[scene]\nbeta = 3\n", "\"scene.toml\" line 2: key \"scene\": ", "is a table"},
        RefusalCase{"TableOfAKnownName", "[input]\nname = \"a.bmp\"\n",
                    "\"scene.toml\" line 1: key \"input\": ", "is a table"},
        RefusalCase{"DottedKey", "focus.mm = 2500\n", "\"scene.toml\" line 1: key \"focus\": ", "is a table"},
        RefusalCase{"InlineTable", "input = { name = \"a.bmp\" }\n",
                    "\"scene.toml\" line 1: key \"input\": ", "is a table"},
        RefusalCase{"ArrayOfTables", "[[runs]]\nfocus = 1\n",
                    "\"scene.toml\" line 1: key \"runs\": ", "is not a set-up key"}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// A value of the wrong TOML type is refused with the type that was found, and a string of the
// right type is then judged by its content. Model names are case-sensitive, so "Pixels" is
// refused. In NulInTemplate the document holds the six characters of a TOML escape and no NUL; the
// NUL appears only in the parsed name, and the message shows it as \x00.
INSTANTIATE_TEST_SUITE_P(
    Types, RefusalTable,
    ::testing::Values(
        RefusalCase{"InputIsNumber", "input = 5\n",
                    "\"scene.toml\" line 1: key \"input\": ", "must be a file name in quotes, not an integer"},
        RefusalCase{"TemplateIsArray", "template = [\"a.bmp\"]\n",
                    "\"scene.toml\" line 1: key \"template\": ", "not an array"},
        RefusalCase{"ModelIsBoolean", "model = true\n",
                    "\"scene.toml\" line 1: key \"model\": ", "must be \"pixels\" or \"rectangle\", not a boolean"},
        RefusalCase{"ModelIsCapitalised", "model = \"Pixels\"\n",
                    "\"scene.toml\" line 1: key \"model\": ", "\"Pixels\" is not a model"},
        RefusalCase{"FocusIsBoolean", "focus = true\n", "\"scene.toml\" line 1: key \"focus\": ",
                    "must be a number, bare (2500) or in quotes (\"2500\"), not a boolean"},
        RefusalCase{"FocusIsArray", "focus = [1]\n", "\"scene.toml\" line 1: key \"focus\": ", "not an array"},
        RefusalCase{"FocusIsDate", "focus = 1979-05-27\n", "\"scene.toml\" line 1: key \"focus\": ", "not a date"},
        RefusalCase{"SizeIsInteger", "size = 1000\n", "\"scene.toml\" line 1: key \"size\": ",
                    "must be a size in quotes, e.g. \"1000x1000\" or \"grid\", not an integer"},
        RefusalCase{"SizeIsNoSize", "size = \"1000\"\n",
                    "\"scene.toml\" line 1: key \"size\": ", "\"1000\" is not a size"},
        RefusalCase{"EmptyInput", "input = \"\"\n", "\"scene.toml\" line 1: key \"input\": ", "is empty"},
        RefusalCase{"NulInTemplate", "template = \"a\\u0000b.bmp\"\n",
                    "\"scene.toml\" line 1: key \"template\": ", "\"a\\x00b.bmp\" holds a NUL character"}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// The command line's refusals of a number, with the file's line instead of the option.
INSTANTIATE_TEST_SUITE_P(
    Numbers, RefusalTable,
    ::testing::Values(RefusalCase{"EmptyText", "focus = 1\nxmin = \"\"\n",
                                  "\"scene.toml\" line 2: key \"xmin\": ", "no number was given (write 0 for zero)"},
                      RefusalCase{"TooLongBare", "focus = 0.12345678901234567891\n",
                                  "\"scene.toml\" line 1: key \"focus\": ",
                                  "\"0.12345678901234567891\" is longer than the 19 characters a number may have"},
                      RefusalCase{"TooLongQuoted", "focus = \"00000000000000000001\"\n",
                                  "\"scene.toml\" line 1: key \"focus\": ",
                                  "\"00000000000000000001\" is longer than the 19 characters"},
                      RefusalCase{"CommaInQuotes", "beta = \"1,5\"\n",
                                  "\"scene.toml\" line 1: key \"beta\": ", "\"1,5\" is not a decimal number"},
                      RefusalCase{"WholePartTooLarge", "xmax = 2147483648\n",
                                  "\"scene.toml\" line 1: key \"xmax\": ", "\"2147483648\" is too large"}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// TOML's own errors: the line and column toml++ gives, its description, and
// advice to quote a value that TOML does not take bare when the key takes it quoted.
INSTANTIATE_TEST_SUITE_P(
    Syntax, RefusalTable,
    ::testing::Values(
        RefusalCase{"TwoValues", "focus = 1 2\n",
                    "\"scene.toml\" line 1, column 11: ", "expected a comment or whitespace", "quotes"},
        RefusalCase{"DuplicateKey", "focus = 1\nbeta = 3\nfocus = 2\n",
                    "\"scene.toml\" line 3: key \"focus\": ", "is given twice; it was first given on line 1", "quotes"},
        RefusalCase{"DuplicateThroughAQuotedKey", "\n\nfocus = 1\n\"fo\\u0063us\" = \"2\"\n",
                    "\"scene.toml\" line 4: key \"focus\": ", "first given on line 3"},
        RefusalCase{"DuplicateAsATable", "input = \"a.bmp\"\n[input]\n",
                    "\"scene.toml\" line 2: key \"input\": ", "first given on line 1"},
        RefusalCase{"DuplicateWithCrlf", "focus = 1\r\nfocus = 2\r\n",
                    "\"scene.toml\" line 2: key \"focus\": ", "first given on line 1"},
        RefusalCase{"DuplicateInATable", "[scene]\nfocus = 1\nfocus = 2\n", "\"scene.toml\" line 3, column ",
                    "'focus'"},
        RefusalCase{"DuplicateInATableOfAKeyAlsoAtTheTop", "focus = 1\n[scene]\nfocus = 2\nfocus = 3\n",
                    "\"scene.toml\" line 4, column ", "'focus'", "line 1"},
        RefusalCase{"BareSize", "size = 1000x1000\n",
                    "\"scene.toml\" line 1, column 12: ", "; write the value in quotes: size = \"1000x1000\""},
        RefusalCase{"BareSizeWithCrlf", "focus = 1\r\nsize = 1000x1000\r\n",
                    "\"scene.toml\" line 2, column 12: ", "; write the value in quotes: size = \"1000x1000\""},
        RefusalCase{"BareModel", "model = pixels\n", "\"scene.toml\" line 1, column ",
                    "; write the value in quotes: model = \"pixels\""},
        RefusalCase{"BareFileName", "focus = 1\ninput = letter.bmp # the F\n", "\"scene.toml\" line 2, column ",
                    "; write the value in quotes: input = \"letter.bmp\""},
        RefusalCase{"LeadingZero", "focus = 007\n", "\"scene.toml\" line 1, column ",
                    "; write the value in quotes: focus = \"007\""},
        RefusalCase{"BarePointFirst", "beta = .5\n", "\"scene.toml\" line 1, column ",
                    "; write the value in quotes: beta = \".5\""},
        RefusalCase{"NoAdviceForANumberTheFieldRefuses", "beta = 1,5\n", "\"scene.toml\" line 1, column ", "saw ','",
                    "quotes"},
        RefusalCase{"NoAdviceForASizeThatIsNone", "size = 12x\n", "\"scene.toml\" line 1, column ", "", "quotes"},
        RefusalCase{"NoAdviceForAnUnknownKey", "fokus = 007\n", "\"scene.toml\" line 1, column ", "", "quotes"},
        RefusalCase{"Unterminated", "input = \"letter.bmp\n", "\"scene.toml\" line 1, column ", ""},
        RefusalCase{"LoneCarriageReturn", "focus = 1\rbeta = 2\n", "\"scene.toml\" line 1, column ", "'\\r'"},
        RefusalCase{"NotUtf8", "input = \"caf\xE9.bmp\"\n", "\"scene.toml\" line 1, column ", "utf-8"},
        RefusalCase{"DeepNesting", "focus = " + std::string(300, '[') + "\n", "\"scene.toml\" line 1, column ",
                    "nested"},
        RefusalCase{"LevelsBelowTwo", "focus = 1\nlevels = 1\n",
                    "\"scene.toml\" line 2: key \"levels\": ", "\"1\" is outside 2 to 256"},
        RefusalCase{"LevelsAbove256", "levels = \"257\"\n",
                    "\"scene.toml\" line 1: key \"levels\": ", "is outside 2 to 256"},
        RefusalCase{"LevelsAFloat", "levels = 16.0\n", "\"scene.toml\" line 1: key \"levels\": ", "not a float"},
        RefusalCase{"LevelsNegative", "levels = -4\n", "\"scene.toml\" line 1: key \"levels\": ", "not a whole number"},
        RefusalCase{"GrayMapNotAString", "gray-map = 3\n",
                    "\"scene.toml\" line 1: key \"gray-map\": ", "a file name in quotes"},
        RefusalCase{"GrayMapEmpty", "gray-map = \"\"\n", "\"scene.toml\" line 1: key \"gray-map\": ", "is empty"}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// Forms TOML takes bare and the field reader does not: the message quotes the
// number's own text, without the comment or blanks after it.
class RefusedNumberForm : public ::testing::TestWithParam<const char*> {};

TEST_P(RefusedNumberForm, IsRefusedQuotingItsText) {
  // A std::string is needed because the parameter is a C string, and two of those cannot be joined
  // with +.
  const std::string form = GetParam();
  const Result<tessarine::Setup> read = ParseSetup("focus = 2500\ndelta = " + form + "   # step\n", "scene.toml");
  // The whole message is compared. For the form 1e-3 it ends in: key "delta": "1e-3" is not a
  // decimal number.
  EXPECT_EQ(read.error, "\"scene.toml\" line 2: key \"delta\": \"" + form + "\" is not a decimal number");
}

// No name function is given: forms such as 1e-3 or +5 hold characters a test name may not have, so
// googletest numbers the cases instead.
INSTANTIATE_TEST_SUITE_P(TomlOnly, RefusedNumberForm,
                         ::testing::Values("1e-3", "1E3", "1.5e2", "+5", "+0.5", "1_000", "inf", "-inf", "nan", "0x10",
                                           "0o17", "0b101"));

TEST(SetupFile, ReportsTheFirstFaultInTheFilesOrder) {
  // toml++ keeps keys sorted; "alpha" would come first there.
  EXPECT_EQ(ParseSetup("zeta = 1\nalpha = 2\n", "scene.toml").error.rfind("\"scene.toml\" line 1: key \"zeta\"", 0),
            0u);
  EXPECT_EQ(ParseSetup("model = \"dots\"\nbeta = true\n", "scene.toml").error.rfind("\"scene.toml\" line 1: ", 0), 0u);
}

TEST(SetupFile, QuotesTheNameAndTheKeyInMessages) {
  // The key is a quoted TOML key whose name is fo"kus. The message escapes the double quote in it
  // and those in the file name with a backslash, so that each quoted part has a clear end.
  EXPECT_EQ(ParseSetup("\"fo\\\"kus\" = 1\n", "dir/my \"scene\".toml")
                .error.rfind("\"dir/my \\\"scene\\\".toml\" line 1: key \"fo\\\"kus\": ", 0),
            0u);
}

// ---------------------------------------------------------------------------
// Files.

TEST(ReadSetupFile, RefusesWhatIsNoSetupFile) {
  ScratchFolder folder;
  std::filesystem::create_directory(folder / "folder.toml");
  // The bytes spell b=1, which is valid TOML syntax, so the refusal expected below comes from the
  // kind of file and not from unreadable text.
  const testing::FilledFifo fifo(folder / "fifo.toml", {'b', '=', '1', '\n'});
  EXPECT_EQ(ReadSetupFile(folder / "missing.toml").error,
            Quoted(folder / "missing.toml") + ": cannot be opened: No such file or directory");
  // On Linux a folder can be opened for reading and fails only when it is read, so it gets a
  // message of its own rather than "cannot be opened".
  EXPECT_EQ(ReadSetupFile(folder / "folder.toml").error,
            Quoted(folder / "folder.toml") + ": is a directory, not a set-up file");
  EXPECT_EQ(ReadSetupFile(folder / "fifo.toml").error,
            Quoted(folder / "fifo.toml") + ": is a FIFO, not a regular file");
  EXPECT_EQ(ReadSetupFile("").error, "no file is named");
}

TEST(ReadSetupFile, RefusesAFileBeyondTheCapBeforeParsingIt) {
  ScratchFolder folder;
  // A valid document of exactly the cap, and the same with one byte more.
  const std::string head = "focus = 2500\n#";
  // The head has 14 characters and the final newline is one more, leaving 1048561 for the comment:
  // 14 + 1048561 + 1 = 1048576.
  const std::string atCap = head + std::string(kSetupFileMaxBytes - head.size() - 1, 'x') + "\n";
  // States the cap in figures, so a change to kSetupFileMaxBytes fails here and leads to the
  // numbers in the message below.
  ASSERT_EQ(atCap.size(), 1048576u);
  WriteText(folder / "at-cap.toml", atCap);
  // One more newline leaves the document valid TOML, so only its size can be the reason for a
  // refusal.
  WriteText(folder / "over-cap.toml", atCap + "\n");
  const Result<tessarine::Setup> read = ReadSetupFile(folder / "at-cap.toml");
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(read.value.texts[Field::kFocus], "2500");
  EXPECT_EQ(ReadSetupFile(folder / "over-cap.toml").error,
            Quoted(folder / "over-cap.toml") + ": holds 1048577 bytes, more than the 1048576 a set-up file may have");
}

TEST(ReadSetupFile, NamesTheFileInEveryMessage) {
  ScratchFolder folder;
  // `xmin = 1 2` breaks TOML's syntax, so the error comes from the TOML parser and carries a
  // column.
  WriteText(folder / "scene.toml", "focus = 2500\nbeta = 3\nxmin = 1 2\n");
  EXPECT_EQ(ReadSetupFile(folder / "scene.toml").error.rfind(Quoted(folder / "scene.toml") + " line 3, column ", 0),
            0u);
  // This text is valid TOML with a value of the wrong type, so the error comes from the check of
  // the key. Both kinds must name the file with the path that was passed in.
  WriteText(folder / "scene.toml", "focus = 2500\nbeta = true\n");
  EXPECT_EQ(
      ReadSetupFile(folder / "scene.toml").error.rfind(Quoted(folder / "scene.toml") + " line 2: key \"beta\"", 0), 0u);
}

// ---------------------------------------------------------------------------
// Writing.

struct RoundTripCase {
  const char* name;
  Setup setup;
};
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

// Number texts the field reader takes but TOML does not take bare, such as ".5", "5." and "007",
// and names full of characters that mean something in TOML. Size stays unset because the template
// is given.
Setup Awkward() {
  Setup setup;
  setup.texts[Field::kFocus] = " 3";
  setup.texts[Field::kLengthWave] = "0.00066";
  setup.texts[Field::kBeta] = "\t2.5\t";
  setup.texts[Field::kXMin] = "-.25";
  setup.texts[Field::kXMax] = ".5";
  setup.texts[Field::kYMin] = "5.";
  setup.texts[Field::kYMax] = "007";
  // Blanks alone count as a text and must come back as the same three blanks.
  setup.texts[Field::kDelta] = "   ";
  setup.texts[Field::kSizePixels] = "0.71863740776727045";
  // The backslash before u0041 is part of the name. If it were written without being escaped, TOML
  // would read the six characters back as the letter A.
  setup.texts[Field::kInputFile] = "a \"quoted\" name\\with\\backslashes \\u0041 \"\"\".bmp";
  setup.mode = SynthesisMode::Rectangle;
  setup.templateFileName = "Ünïcödé 😀 ' # = [x] {y}.bmp";
  setup.threshold = "007";  // no TOML integer: written in quotes
  setup.levels = "016";  // likewise
  setup.grayMapFileName = "lut \"slm\".txt";
  return setup;
}

Setup ControlCharacters() {
  Setup setup;
  // As an integer, minus zero is plain 0, so the sign survives only if the text is taken from the
  // document and not from the parsed value.
  setup.texts[Field::kFocus] = "-0";
  setup.texts[Field::kBeta] = "-0.0";
  // TOML forbids most control characters inside a one-line string, so the line breaks, 0x01, 0x1f
  // and 0x7f have to be written as escapes to come back.
  setup.texts[Field::kInputFile] = "tab\there\nline\r\x01\x1f\x7f\b\f end";
  setup.size = "grid";
  setup.mode = SynthesisMode::Pixels;
  setup.threshold = "255";
  // The highest number of levels that is accepted; 257 is refused above.
  setup.levels = "256";
  return setup;
}

Setup OddCodePoints() {
  Setup setup;
  // A byte order mark inside a string is an ordinary character and must not be dropped as one at
  // the start of a document is. The last escape is U+FFFE, a noncharacter that is still valid
  // UTF-8.
  setup.texts[Field::kInputFile] =
      "\xEF\xBB\xBF"
      "starts with a byte order mark \xEF\xBF\xBE.bmp";
  setup.size = " 1000 x 1000 ";
  return setup;
}

// Backslashes, a leading "..", and blanks inside and at the end of a name must come back
// untouched; names are neither trimmed nor tidied on the way.
Setup Paths() {
  Setup setup;
  setup.texts[Field::kInputFile] = "C:\\pictures\\letter.bmp";
  setup.templateFileName = "../templates/ none .bmp ";
  return setup;
}

Setup GreyWithTheLargestSeed() {
  Setup setup;
  setup.object = ObjectKind::kGray;
  // This is 2^64 - 1 and has 20 digits, one more than the number fields allow, so the seed follows
  // a length rule of its own.
  setup.randomPhase = "18446744073709551615";  // beyond TOML's integers: written in quotes
  return setup;
}

Setup BinaryWithASeedOfLeadingZeros() {
  Setup setup;
  setup.object = ObjectKind::kBinary;
  // Kept as text, the zeros survive; a trip through an integer would give back 7.
  setup.randomPhase = "007";
  return setup;
}

class RoundTripTable : public ::testing::TestWithParam<RoundTripCase> {};

// First the round trip in memory, then the same through a file. A failure in the first half points
// to the format or the parser, one in the second half alone to the file handling.
TEST_P(RoundTripTable, ReadsBackExactlyWhatWasWritten) {
  const RoundTripCase& c = GetParam();
  const Result<tessarine::Setup> parsed = ParseSetup(FormatSetup(c.setup), "round.toml");
  ASSERT_TRUE(parsed.ok()) << parsed.error << "\n" << FormatSetup(c.setup);
  EXPECT_EQ(parsed.value, c.setup) << FormatSetup(c.setup);

  ScratchFolder folder;
  ASSERT_EQ(WriteSetupFile(c.setup, folder / "round.toml").error, "");
  // The file holds the formatted text byte for byte, with nothing added on the way to the disk.
  EXPECT_EQ(ReadText(folder / "round.toml"), FormatSetup(c.setup));
  const Result<tessarine::Setup> read = ReadSetupFile(folder / "round.toml");
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(read.value, c.setup);
}

INSTANTIATE_TEST_SUITE_P(
    Setups, RoundTripTable,
    ::testing::Values(RoundTripCase{"Empty", Setup{}}, RoundTripCase{"Example", LetterExample()},
                      RoundTripCase{"AwkwardTexts", Awkward()}, RoundTripCase{"ControlCharacters", ControlCharacters()},
                      RoundTripCase{"OddCodePoints", OddCodePoints()}, RoundTripCase{"Paths", Paths()},
                      RoundTripCase{"GreyWithTheLargestSeed", GreyWithTheLargestSeed()},
                      RoundTripCase{"BinaryWithASeedOfLeadingZeros", BinaryWithASeedOfLeadingZeros()}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// A seed is bare where TOML reads it back as the same integer, and in quotes
// beyond 2^63 - 1 or with a leading zero; either way it reads back.
TEST(FormatSetup, WritesTheObjectAndASeedBareOnlyWhereTomlHoldsIt) {
  const struct {
    const char* seed;
    const char* line;
  } cases[] = {{"0", "random-phase = 0\n"},
               {"7", "random-phase = 7\n"},
               {"9223372036854775807", "random-phase = 9223372036854775807\n"},
               {"9223372036854775808", "random-phase = \"9223372036854775808\"\n"},
               {"18446744073709551615", "random-phase = \"18446744073709551615\"\n"},
               {"07", "random-phase = \"07\"\n"}};
  for (const auto& c : cases) {
    // Adds the seed to failures inside the loop, which would otherwise all report the same source
    // lines.
    SCOPED_TRACE(c.seed);
    tessarine::Setup setup;
    setup.randomPhase = c.seed;
    setup.object = ObjectKind::kGray;
    const std::string text = FormatSetup(setup);
    // Searching for both lines as one string also checks that the object stands directly before
    // the seed, and the newline at the end rules out further digits or a comment.
    EXPECT_NE(text.find(std::string("object = \"gray\"\n") + c.line), std::string::npos) << text;
    const Result<tessarine::Setup> read = ParseSetup(text, "s.toml");
    ASSERT_TRUE(read.ok()) << read.error;
    EXPECT_EQ(read.value.randomPhase, c.seed);
    EXPECT_EQ(read.value.object, ObjectKind::kGray);
  }
  // A reader must not depend on the order the writer uses: here the seed comes before the object
  // and is quoted although it would fit bare.
  EXPECT_EQ(ParseSetup("random-phase = \"7\"\nobject = \"binary\"\n", "s.toml").value.randomPhase, "7");
}

TEST(FormatSetup, WritesOneLinePerKeyInTheTablesOrder) {
  const std::string text = FormatSetup(LetterExample());
  const std::size_t firstLineEnd = text.find('\n');
  ASSERT_NE(firstLineEnd, std::string::npos);
  // Only the start of the heading comment is fixed here; the tests of the exact text cut off this
  // first line.
  EXPECT_EQ(text.rfind("# A tessarine set-up, written by tessarine ", 0), 0u) << text;
  // Every key that is set gives one line, in the same order as the key list in the message for an
  // unknown key.
  EXPECT_EQ(text.substr(firstLineEnd + 1),
            "focus = 2500\n"
            "length-wave = 0.00066\n"
            "beta = 3\n"
            "xmin = -6.4\n"
            "xmax = 6.4\n"
            "ymin = -6.4\n"
            "ymax = 6.4\n"
            "delta = 0.025\n"
            "size-pixels = 4\n"
            "input = \"letter.bmp\"\n"
            "model = \"pixels\"\n"
            "size = \"512x512\"\n");
  tessarine::Setup sized;
  sized.size = "grid";
  sized.mode = SynthesisMode::Rectangle;
  sized.texts[Field::kSizePixels] = "0.333";
  const std::string sizedText = FormatSetup(sized);
  // Keys that are not set leave no trace, neither an empty value nor a blank line, and the order
  // holds although size was set first in the code.
  EXPECT_EQ(sizedText.substr(sizedText.find('\n') + 1),
            "size-pixels = 0.333\nmodel = \"rectangle\"\nsize = \"grid\"\n");
}

// FormatSetup picks the bare or the quoted form and does not judge the number: 2147483648 is one
// above the largest whole part the field reader takes, and it is still written, in quotes.
TEST(FormatSetup, WritesANumberBareOnlyWhenTomlReadsItBackAsTheSameText) {
  const struct {
    std::string text;
    std::string line;
  } cases[] = {
      {"2500", "focus = 2500"},
      {"0", "focus = 0"},
      {"-0", "focus = -0"},
      {"-6.4", "focus = -6.4"},
      {"10.50", "focus = 10.50"},
      {"0.71863740776727045", "focus = 0.71863740776727045"},
      {"2147483647", "focus = 2147483647"},
      // TOML has no leading zeros, no bare point at either end and no blanks in a number.
      {"007", "focus = \"007\""},
      {"00", "focus = \"00\""},
      {"-01.5", "focus = \"-01.5\""},
      {".5", "focus = \".5\""},
      {"-.5", "focus = \"-.5\""},
      {"5.", "focus = \"5.\""},
      {" 5", "focus = \" 5\""},
      {"5 ", "focus = \"5 \""},
      // Beyond what the field reader takes: a TOML integer, but no field text.
      {"2147483648", "focus = \"2147483648\""},
  };
  for (const auto& c : cases) {
    tessarine::Setup setup;
    setup.texts[Field::kFocus] = c.text;
    const std::string text = FormatSetup(setup);
    // Comparing everything after the heading shows that the one field set gives exactly one line.
    EXPECT_EQ(text.substr(text.find('\n') + 1), c.line + "\n") << c.text;
  }
}

TEST(WriteSetupFile, NeverWritesTheOutput) {
  ScratchFolder folder;
  tessarine::Setup setup = LetterExample();
  setup.texts[Field::kOutputFile] = "out/letter-hologram.bmp";
  // An output name does not make the write fail; it is left out of the file.
  ASSERT_EQ(WriteSetupFile(setup, folder / "scene.toml").error, "");
  EXPECT_EQ(ReadText(folder / "scene.toml").find("letter-hologram"), std::string::npos);
  const Result<tessarine::Setup> read = ReadSetupFile(folder / "scene.toml");
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_FALSE(read.value.texts[Field::kOutputFile].has_value());
  // The output was the only difference from LetterExample, so without it the two are equal again.
  EXPECT_EQ(read.value, LetterExample());
}

struct UnwritableCase {
  const char* name;
  Setup setup;
  std::string message;  // after the file's quoted name
};
void PrintTo(const UnwritableCase& c, std::ostream* os) { *os << c.name; }

// Starts from a set-up that can be written and changes one field, so the expected message can only
// come from that field.
Setup With(Field field, std::string text) {
  Setup setup = LetterExample();
  setup.texts[field] = std::move(text);
  return setup;
}

Setup WithSize(std::string size, bool withTemplate) {
  Setup setup = LetterExample();
  setup.size = std::move(size);
  // LetterExample names no template, so this alone brings about the clash between template and
  // size.
  if (withTemplate) setup.templateFileName = "none.bmp";
  return setup;
}

class UnwritableTable : public ::testing::TestWithParam<UnwritableCase> {};

// A refused set-up must leave the folder as it was: the earlier file keeps its content, and no
// other file appears beside it.
TEST_P(UnwritableTable, IsRefusedAndTheOldFileKept) {
  const UnwritableCase& c = GetParam();
  ScratchFolder folder;
  WriteText(folder / "scene.toml", "focus = 1\n");
  EXPECT_EQ(WriteSetupFile(c.setup, folder / "scene.toml").error, Quoted(folder / "scene.toml") + c.message);
  EXPECT_EQ(ReadText(folder / "scene.toml"), "focus = 1\n");
  // A default-constructed directory iterator marks the end, so this counts the entries; the old
  // file must be the only one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1) << "a temporary was left";
}

// The message names the key and no line, as there is no document yet. "3\xE9" is neither valid
// UTF-8 nor a number, and the encoding is the reason given. The NUL case passes a length of 3,
// because a string built from the bare literal would end after the a.
INSTANTIATE_TEST_SUITE_P(
    Setups, UnwritableTable,
    ::testing::Values(
        UnwritableCase{"EmptyNumber", With(Field::kFocus, ""),
                       ": key \"focus\": no number was given (write 0 for zero)"},
        UnwritableCase{
            "LongNumber", With(Field::kDelta, "0.00000000000000000025"),
            ": key \"delta\": \"0.00000000000000000025\" is longer than the 19 characters a number may have"},
        UnwritableCase{"Exponent", With(Field::kBeta, "1e3"), ": key \"beta\": \"1e3\" is not a decimal number"},
        UnwritableCase{"NotUtf8Number", With(Field::kBeta, "3\xE9"),
                       ": key \"beta\": \"3\\xe9\" is not UTF-8 text, which a TOML file cannot hold"},
        UnwritableCase{"EmptyInput", With(Field::kInputFile, ""), ": key \"input\": is empty; name a file"},
        UnwritableCase{"NulInInput", With(Field::kInputFile, std::string("a\0b", 3)),
                       ": key \"input\": \"a\\x00b\" holds a NUL character, which no file name can"},
        UnwritableCase{"NotUtf8Input", With(Field::kInputFile, "caf\xE9.bmp"),
                       ": key \"input\": \"caf\\xe9.bmp\" is not UTF-8 text, which a TOML file cannot hold"},
        UnwritableCase{"BadSize", WithSize("12", false),
                       ": key \"size\": \"12\" is not a size: write the width and height in pixels, e.g. 1000x1000, or "
                       "grid for the grid's columns x rows"},
        UnwritableCase{"TemplateAndSize", WithSize("grid", true),
                       ": key \"size\": cannot be given with \"template\": the template gives the hologram its size, "
                       "so a set-up has one or the other"}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST(WriteSetupFile, ReportsAFileThatCannotBeWritten) {
  ScratchFolder folder;
  // A folder stands where the file should go, so a set-up that is valid in itself cannot be
  // written there.
  std::filesystem::create_directory(folder / "folder.toml");
  const std::string error = WriteSetupFile(LetterExample(), folder / "folder.toml").error;
  // Only the leading file name is checked; the reason after it is left open.
  EXPECT_EQ(error.rfind(Quoted(folder / "folder.toml"), 0), 0u) << error;
  EXPECT_TRUE(std::filesystem::is_directory(folder / "folder.toml"));
}

}  // namespace
}  // namespace tessarine

namespace tessarine {
namespace {

// Runs the body in `folder` as the working folder, and goes back after it.
class InFolder {
 public:
  // The old working folder is read in the initialiser list, before the body changes it. The
  // working folder belongs to the whole process, so no other thread may rely on relative paths
  // while this object lives.
  explicit InFolder(const std::filesystem::path& folder) : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InFolder() { std::filesystem::current_path(before_); }
  // A copy would go back to the earlier folder a second time, possibly while another test is using
  // its own.
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  std::filesystem::path before_;
};

TEST(SetupNames, AreResolvedAgainstTheSetupFilesFolder) {
  ScratchFolder folder;
  // Declared after the ScratchFolder and so destroyed before it: the process has left the folder
  // by the time `folder` is destroyed.
  const InFolder here(folder.path());
  std::filesystem::create_directories("work/pics");
  WriteText("work/pics/a.bmp", "a");
  tessarine::Setup setup;
  setup.texts[Field::kInputFile] = "pics/a.bmp";
  setup.templateFileName = "/abs/t.bmp";
  setup.grayMapFileName = "pics/lut.txt";
  // The set-up file itself is not created here; only the folder part of its name matters.
  // "work/s.toml" gives "work", and "pics/a.bmp" becomes "work/pics/a.bmp".
  ASSERT_EQ(ResolveSetupNames(setup, "work/s.toml").error, "");
  EXPECT_EQ(setup.texts[Field::kInputFile], "work/pics/a.bmp");
  // No lut.txt is created, so a name is resolved whether or not its file exists.
  EXPECT_EQ(setup.grayMapFileName, "work/pics/lut.txt");
  // An absolute name does not depend on the set-up's folder and is left alone.
  EXPECT_EQ(setup.templateFileName, "/abs/t.bmp");
  // In the working folder a set-up's names stay as they are, found or not.
  setup.texts[Field::kInputFile] = "gone.bmp";
  ASSERT_EQ(ResolveSetupNames(setup, "s.toml").error, "");
  EXPECT_EQ(setup.texts[Field::kInputFile], "gone.bmp");
}

struct SavedNameCase {
  const char* name;
  std::string given;  // from the working folder
  // Also relative to the working folder. The file is not created; its folder is what the saved
  // name has to start from.
  std::string setupFile;
  std::string saved;  // "" for: absolute, the file's canonical name
};
void PrintTo(const SavedNameCase& c, std::ostream* os) { *os << c.name; }

class SavedNames : public ::testing::TestWithParam<SavedNameCase> {};

// A saved name, resolved as ResolveSetupNames resolves it, reaches the file
// the given name reaches.
TEST_P(SavedNames, ReachTheSameFileFromTheSavedSetupsFolder) {
  const SavedNameCase& c = GetParam();
  ScratchFolder folder;
  const InFolder here(folder.path());
  std::filesystem::create_directories("pics/deep");
  std::filesystem::create_directories("saved");
  WriteText("pics/a.bmp", "a");
  // A second a.bmp in the working folder makes a wrong answer visible: shortening "link/../a.bmp"
  // to "a.bmp" as text would reach this file instead of the one in pics.
  WriteText("a.bmp", "a here");
  // "link/.." is pics/, not the working folder, to the system.
  std::filesystem::create_directory_symlink("pics/deep", "link");
  // For "pics/a.bmp" and "saved/s.toml" this gives "../pics/a.bmp"; resolved from saved, that is
  // saved/../pics/a.bmp, the same file.
  const std::string saved = NameForSetupFile(c.given, c.setupFile);
  if (c.saved.empty()) {
    // canonical follows the link, so the expected name is the scratch folder's real path with
    // pics/a.bmp after it, holding neither a link nor a "..".
    EXPECT_EQ(saved, std::filesystem::canonical(c.given).string());
  } else {
    EXPECT_EQ(saved, c.saved);
  }
  tessarine::Setup setup;
  setup.texts[Field::kInputFile] = saved;
  ASSERT_EQ(ResolveSetupNames(setup, c.setupFile).error, "");
  // equivalent asks whether both names lead to the same file on disk, so differently spelt paths
  // pass and an equal-looking path to another file does not.
  EXPECT_TRUE(std::filesystem::equivalent(*setup.texts[Field::kInputFile], c.given)) << *setup.texts[Field::kInputFile];
}

// For a set-up in the working folder the name is kept exactly as given, with its leading "./".
// From pics/deep it takes two steps up to reach a.bmp. Through a link's parent, counting steps in
// the text would go wrong, so that case expects an absolute name.
INSTANTIATE_TEST_SUITE_P(
    Names, SavedNames,
    ::testing::Values(SavedNameCase{"IntoAFolderBeside", "pics/a.bmp", "saved/s.toml", "../pics/a.bmp"},
                      SavedNameCase{"IntoTheFilesFolder", "pics/a.bmp", "pics/s.toml", "a.bmp"},
                      SavedNameCase{"IntoTheWorkingFolder", "./pics/a.bmp", "s.toml", "./pics/a.bmp"},
                      SavedNameCase{"IntoASubfolderOfTheFiles", "a.bmp", "pics/deep/s.toml", "../../a.bmp"},
                      SavedNameCase{"ThroughALinksParent", "link/../a.bmp", "saved/s.toml", ""}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

}  // namespace
}  // namespace tessarine

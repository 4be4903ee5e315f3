// tessarine-cli on pictures with dark pixels that are not pure black: the
// warning that tells how many were left out, --threshold and the set-up key
// `threshold` that take them in, and the refusals of thresholds that are not
// whole numbers 0 to 255.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/bmp_fixture.h"
#include "tests/cli_runner.h"

namespace tessarine {
namespace {

using testing::RunCli;
using testing::ScratchFolder;

// Gray levels as 24-bit pixels; 0x32C832 is bright in green, so not dark.
constexpr std::uint32_t Gray(std::uint32_t level) { return level * 0x010101; }

// Two pure black pixels, three dark grays (80, 100, 127), three that are not
// dark (128, 200, and a colour bright in one channel).
std::vector<std::uint8_t> ShadedPicture() {
  testing::BmpDescription layout;
  layout.width = 8;
  layout.height = 1;
  layout.bitsPerPixel = 24;
  // 127 and 128 sit on either side of the dark limit, so a limit off by one changes the counts
  // below. The last pixel has channels 50, 200 and 50: green alone keeps it out until the
  // threshold reaches 200.
  layout.pixels = {0, Gray(80), 0, Gray(100), Gray(127), Gray(128), Gray(200), 0x0032C832};
  return testing::BuildBmp(layout);
}

// One pure black, one dark and one white pixel, so that both counts in the warning are 1 and its
// singular wording is used.
std::vector<std::uint8_t> OneOfEach() {
  testing::BmpDescription layout;
  layout.width = 3;
  layout.height = 1;
  layout.bitsPerPixel = 24;
  layout.pixels = {0, Gray(50), Gray(255)};
  return testing::BuildBmp(layout);
}

// A complete command line with `more` put at its end. Several tests compare stderr whole, so these
// settings must raise no warning of their own.
std::vector<std::string> RunArgs(std::vector<std::string> more) {
  std::vector<std::string> args = {"--xmin", "-0.5", "--xmax", "0.5", "--ymin", "-0.5", "--ymax", "0.5", "--delta",
                                   "0.1", "--input", "in.bmp", "--output", "out.bmp", "--size", "grid", "--model",
                                   "pixels", "--json",
                                   // Object points within a millimetre of the grid: no fringe aliases.
                                   "--size-pixels", "10"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Kept without the program's prefix and line end, because the JSON carries the bare text while
// stderr adds both.
const std::string kShadedWarning =
    "2 pure black pixels are object points; 3 dark pixels that are not pure black were left out: make them pure "
    "black or use a threshold";

class ThresholdTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so a test may overwrite in.bmp without touching
  // the next one.
  void SetUp() override { testing::WriteBytes(folder / "in.bmp", ShadedPicture()); }
  ScratchFolder folder;
};

TEST_F(ThresholdTest, DarkPixelsLeftOutAreWarnedOfOnStderrAndInTheJson) {
  const testing::CliResult run = RunCli(folder, RunArgs({}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "tessarine-cli: warning: " + kShadedWarning + "\n");
  // The comma after the number ends the match, so a count such as 20 cannot pass for 2.
  EXPECT_NE(run.out.find("\"object_points\":2,"), std::string::npos) << run.out;
  // The brackets on both sides make this the only warning in the array.
  EXPECT_NE(run.out.find("\"warnings\":[\"" + kShadedWarning + "\"]"), std::string::npos) << run.out;

  testing::WriteBytes(folder / "in.bmp", OneOfEach());
  const testing::CliResult one = RunCli(folder, RunArgs({}));
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.err,
            "tessarine-cli: warning: 1 pure black pixel is an object point; 1 dark pixel that is not pure black was "
            "left out: make them pure black or use a threshold\n");
}

// A pixel counts when its largest channel is at most the threshold. At 100 these are the two
// blacks, 80 and 100, which leaves 127 as the one dark pixel to warn of; 127 makes five, 128 six,
// and 255 takes all eight.
TEST_F(ThresholdTest, ThresholdTakesThePixelsAtMostIt) {
  struct Case {
    const char* threshold;
    const char* objectPoints;
    // Compared whole: an empty text means that stderr must be silent, as it is once no dark pixel
    // is left out.
    std::string err;
  };
  const Case cases[] = {
      {"100", "\"object_points\":4,",
       "tessarine-cli: warning: 4 pixels with red, green and blue at most 100 are object points; 1 dark pixel above "
       "100 was left out: make them darker or raise the threshold (127 takes every dark pixel)\n"},
      {"127", "\"object_points\":5,", ""},
      {"128", "\"object_points\":6,", ""},
      {"255", "\"object_points\":8,", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threshold);
    const testing::CliResult run = RunCli(folder, RunArgs({"--threshold", c.threshold}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(c.objectPoints), std::string::npos) << run.out;
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(ThresholdTest, ThresholdZeroWritesTheSameBytesAsNone) {
  ASSERT_EQ(RunCli(folder, RunArgs({"--quiet"})).status, 0);
  // Both runs write out.bmp, so the first result has to be read before the second run replaces it.
  const std::string without = testing::Slurp(folder / "out.bmp");
  // The status is asserted because a failed run could leave the first file in place, which would
  // then be compared with itself.
  ASSERT_EQ(RunCli(folder, RunArgs({"--quiet", "--threshold", "0"})).status, 0);
  EXPECT_EQ(testing::Slurp(folder / "out.bmp"), without);
}

TEST_F(ThresholdTest, ThresholdsThatAreNotWholeNumbersToTwoFiftyFiveAreRefused) {
  // 256 is well formed and fails on range, while the sign of -1 already fails the digits rule, so
  // it is not reported as out of range.
  const std::pair<std::string, std::string> cases[] = {
      {"256", "--threshold: \"256\" is outside 0 to 255"},
      {"-1", "--threshold: \"-1\" is not a whole number in decimal digits (0-9 only)"},
      {"1.5", "--threshold: \"1.5\" is not a whole number in decimal digits (0-9 only)"},
      {"", "--threshold: no number was given"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    const testing::CliResult run = RunCli(folder, RunArgs({"--threshold=" + text}));
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(text.empty() ? "--threshold" : message), std::string::npos) << run.err;
  }
  // Here the empty value is an argument of its own instead of following an equals sign, and the
  // refusal must be all that stderr holds.
  const testing::CliResult empty = RunCli(folder, RunArgs({"--threshold", ""}));
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.err, "tessarine-cli: --threshold: no number was given\n");
}

TEST_F(ThresholdTest, SetupKeyIsReadRefusedWhenBadAndSaved) {
  {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // program reads it.
    std::ofstream(folder / "s.toml") << "threshold = 100\n";
    const testing::CliResult run = RunCli(folder, RunArgs({"--setup", "s.toml"}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"object_points\":4,"), std::string::npos) << run.out;
    // The option wins over the file.
    const testing::CliResult given = RunCli(folder, RunArgs({"--setup", "s.toml", "--threshold", "0"}));
    EXPECT_NE(given.out.find("\"object_points\":2,"), std::string::npos) << given.out;
  }
  // An integer out of range and a quoted text get the option's wording after the file, line and
  // key; a fraction has a message of its own.
  const std::pair<std::string, std::string> bad[] = {
      {"threshold = 256\n", "--setup: \"s.toml\" line 1: key \"threshold\": \"256\" is outside 0 to 255"},
      {"threshold = 1.5\n", "--setup: \"s.toml\" line 1: key \"threshold\": must be a whole number 0 to 255"},
      {"threshold = \"0x10\"\n",
       "--setup: \"s.toml\" line 1: key \"threshold\": \"0x10\" is not a whole number in decimal digits (0-9 only)"},
  };
  for (const auto& [document, message] : bad) {
    SCOPED_TRACE(document);
    std::ofstream(folder / "s.toml") << document;
    const testing::CliResult run = RunCli(folder, RunArgs({"--setup", "s.toml"}));
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  }
  // RunArgs is not used: saving must succeed with no grid or output given.
  const testing::CliResult saved = RunCli(folder, {"--input", "in.bmp", "--threshold", "40", "--save-setup", "t.toml"});
  ASSERT_EQ(saved.status, 0) << saved.err;
  // The line ends around the key pin a whole line, so neither a quoted value nor 400 would match.
  EXPECT_NE(testing::Slurp(folder / "t.toml").find("\nthreshold = 40\n"), std::string::npos)
      << testing::Slurp(folder / "t.toml");
}

}  // namespace
}  // namespace tessarine

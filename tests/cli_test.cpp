// tessarine-cli end to end: a golden hologram, the summary formats and the
// error paths, each run as a separate process in a scratch folder.

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/field_text.h"
#include "synthesis/bmp/bmp_codec.h"
#include "synthesis/picture.h"
#include "synthesis/synthesis_parameters.h"
#include "synthesis/usable_cpus.h"
#include "tests/bmp_fixture.h"
#include "tests/cli_runner.h"
#include "tests/precise_sine.h"

namespace tessarine {
namespace {

using testing::ScratchFolder;

using testing::CliResult;
using testing::RunCli;

// The black pixels of a 20 x 12 picture, (column, row from the top): a small
// ring and two strays, one in the far corner.
const std::pair<int, int> kGoldenCells[] = {{2, 3}, {2, 4}, {3, 2}, {3, 5},  {4, 2},
                                            {4, 5}, {5, 3}, {5, 4}, {15, 9}, {19, 11}};

std::vector<std::uint8_t> InputPicture() {
  testing::BmpDescription layout = testing::OneBitDescription(20, 12, 1);
  for (const auto& [x, y] : kGoldenCells) layout.pixels[y * 20 + x] = 0;
  return testing::BuildBmp(layout);
}

const std::vector<std::string> kGoldenArgs = {
    "--focus",  "2500",    "--length-wave", "0.00066", "--beta",  "3",     "--xmin",        "-1.6", "--xmax",  "1.6",
    "--ymin",   "-1",      "--ymax",        "1.4",     "--delta", "0.025", "--size-pixels", "2",    "--input", "in.bmp",
    "--output", "out.bmp", "--quiet",       "--model", "pixels"};

// The same picture as square apertures of 0.5 mm at whole millimetres.
const std::vector<std::string> kRectangleGoldenArgs = {
    "--focus", "2500",    "--length-wave", "0.00066",  "--beta",  "3",      "--xmin",
    "-1.6",    "--xmax",  "1.6",           "--ymin",   "-1",      "--ymax", "1.4",
    "--delta", "0.025",   "--size-pixels", "0.5",      "--input", "in.bmp", "--output",
    "out.bmp", "--quiet", "--model",       "rectangle"};

// The fixture's runs of the built-in grid (10 x 10 samples) into its 128 x 100
// template cover little of it, and say so.
const std::string kBuiltInGridCover =
    "the grid's 10 x 10 samples cover 0.78% of the 128 x 100 picture: the rest stays as the template has it; "
    "choose --xmin, --xmax, --ymin, --ymax and --delta so that the grid has about as many columns and rows as the "
    "picture, or use --size grid";

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::WriteBytes(folder / "in.bmp", InputPicture());
    testing::WriteBytes(folder / "none.bmp", testing::BuildBmp(testing::OneBitDescription(128, 100, 1)));
  }
  ScratchFolder folder;
};

// The golden file was made by this tool; it guards every later change of the
// engine against a changed bit. That it is right in the first place is checked
// sample by sample against a 256-bit sum of the sines of the phases.
TEST(GoldenFile, AgreesWithThePreciseSumOfSines) {
  Result<Picture> golden = ReadBmpFile(std::string(TESSARINE_SOURCE_DIR) + "/tests/golden/pixels.bmp");
  ASSERT_TRUE(golden.ok()) << golden.error;
  auto field = [](const char* text) { return ReadNumericField(text, "test").value; };
  const double xMin = field("-1.6"), xMax = field("1.6"), yMin = field("-1"), yMax = field("1.4");
  const double delta = field("0.025"), sizePixels = field("2"), focus = 2500.0;
  SynthesisParameters p;
  p.lengthWave = field("0.00066");
  const double k = ComputeDerivedConstants(p).waveNumber;
  int checked = 0, column = 0;
  for (double x = xMin; x < xMax; x += delta, ++column) {
    int row = 0;
    for (double y = yMin; y < yMax; y += delta, ++row) {
      double exact = 0.0;
      for (const auto& [i, j] : kGoldenCells) {
        const double xo = i / sizePixels, yo = j / sizePixels;
        exact += testing::PreciseSin(k * std::sqrt((xo - x) * (xo - x) + (yo - y) * (yo - y) + focus * focus));
      }
      if (std::abs(exact) < 1e-9 || column >= golden.value.width() || row >= golden.value.height()) {
        continue;
      }
      ++checked;
      ASSERT_EQ(ColourAt(golden.value, column, row) == kWhite, exact > 0) << column << ", " << row;
    }
  }
  EXPECT_EQ(column, 129) << "1.6 - 0.025 accumulated from -1.6 stays below 1.6";
  EXPECT_GT(checked, 12000);
}

struct GoldenCase {
  const char* name;
  const std::vector<std::string>* args;
  const char* file;
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

class CliGolden : public CliTest, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(CliGolden, WritesTheGoldenFileByteForByte) {
  const GoldenCase& c = GetParam();
  std::vector<std::string> reference = *c.args;
  reference.insert(reference.end(), {"--engine", "reference"});
  const CliResult run = RunCli(folder, reference);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  // -1.6 to 1.6 at 0.025 counts 129 columns (the sums fall short of 1.6), one
  // more than the template has: a warning, as --quiet keeps.
  EXPECT_EQ(run.err,
            "tessarine-cli: warning: the grid's 129 x 97 samples are cut to the 128 x 100 picture: 0.77% of them are "
            "not written\n");
  const std::string goldenPath = std::string(TESSARINE_SOURCE_DIR) + "/tests/golden/" + c.file;
  // After a deliberate change of the output, TESSARINE_UPDATE_GOLDEN=1 writes the
  // new golden files; they must then be checked again before they are committed.
  if (std::getenv("TESSARINE_UPDATE_GOLDEN") != nullptr) {
    std::filesystem::copy_file(folder / "out.bmp", goldenPath, std::filesystem::copy_options::overwrite_existing);
  }
  const auto golden = testing::ReadBytes(goldenPath);
  ASSERT_FALSE(golden.empty());
  EXPECT_TRUE(testing::ReadBytes(folder / "out.bmp") == golden) << "the hologram differs from " << c.file;
  // Two phase levels, said, are the binary hologram: the same file.
  std::vector<std::string> twoLevels = reference;
  twoLevels.insert(twoLevels.end(), {"--levels", "2"});
  std::filesystem::remove(folder / "out.bmp");
  ASSERT_EQ(RunCli(folder, twoLevels).status, 0);
  EXPECT_TRUE(testing::ReadBytes(folder / "out.bmp") == golden) << "--levels 2";
  std::vector<std::string> fastTwoLevels = *c.args;
  fastTwoLevels.insert(fastTwoLevels.end(), {"--engine", "fast", "--levels", "2"});
  std::filesystem::remove(folder / "out.bmp");
  ASSERT_EQ(RunCli(folder, fastTwoLevels).status, 0);
  EXPECT_TRUE(testing::ReadBytes(folder / "out.bmp") == golden) << "--levels 2, fast engine";
  // The fast engine, on one thread and on several, writes the same file.
  for (const char* threads : {"1", "4"}) {
    std::vector<std::string> fast = *c.args;
    fast.insert(fast.end(), {"--engine", "fast", "--threads", threads});
    std::filesystem::remove(folder / "out.bmp");
    ASSERT_EQ(RunCli(folder, fast).status, 0);
    EXPECT_TRUE(testing::ReadBytes(folder / "out.bmp") == golden) << "fast engine, " << threads << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(Models, CliGolden,
                         ::testing::Values(GoldenCase{"Pixels", &kGoldenArgs, "pixels.bmp"},
                                           GoldenCase{"Rectangle", &kRectangleGoldenArgs, "rectangle.bmp"}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(CliTest, ModelDefaultsToRectangle) {
  std::vector<std::string> args = kRectangleGoldenArgs;
  args.resize(args.size() - 2);  // drop "--model rectangle"
  ASSERT_EQ(RunCli(folder, args).status, 0);
  EXPECT_TRUE(testing::ReadBytes(folder / "out.bmp") ==
              testing::ReadBytes(std::string(TESSARINE_SOURCE_DIR) + "/tests/golden/rectangle.bmp"));
}

TEST_F(CliTest, SummaryAsTextAndAsJson) {
  const CliResult text = RunCli(folder, {"--input", "in.bmp", "--output", "out.bmp"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.rfind("wrote \"out.bmp\": 10 x 10 samples (100 in the raster), 10 object points, "
                           "10 progress ticks, ",
                           0),
            0u)
      << text.out;
  EXPECT_EQ(text.err, "tessarine-cli: warning: " + kBuiltInGridCover + "\n")
      << "no progress bar when stderr is not a terminal";

  const CliResult json =
      RunCli(folder, {"--input", "in.bmp", "--output", "out.bmp", "--json", "--xmin=-1", "--engine", "reference"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out.rfind("{\"columns\":30,\"rows\":10,\"samples_written\":300,\"object_points\":10,"
                           "\"ticks\":30,\"seconds\":",
                           0),
            0u)
      << json.out;
  // "cpus": those this process may run on, as the CLI inherits them.
  EXPECT_NE(json.out.find(",\"model\":\"rectangle\",\"engine\":\"reference\",\"threads\":1,"
                          "\"fallback_samples\":0,\"cpus\":" +
                          std::to_string(UsableCpus()) +
                          ",\"warnings\":[\"the grid's 30 x 10 samples cover 2.3% of the 128 x 100 picture: the rest "
                          "stays as the template has it; choose --xmin, --xmax, --ymin, --ymax and --delta so that "
                          "the grid has about as many columns and rows as the picture, or use --size grid\"]}\n"),
            std::string::npos)
      << json.out;
  const CliResult fast = RunCli(folder, {"--input", "in.bmp", "--output", "out.bmp", "--json", "--threads", "3"});
  ASSERT_EQ(fast.status, 0) << fast.err;
  EXPECT_NE(fast.out.find("\"engine\":\"fast/matrix\",\"threads\":3,"), std::string::npos) << fast.out;
  EXPECT_EQ(fast.out.find("\"tiers\""), std::string::npos) << "rectangles have no point-source tiers";
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 1);
}

// The bar is drawn on a terminal only, unless --progress asks: stderr here
// is a file, as under mpirun it is a pipe.
TEST_F(CliTest, ProgressDrawsTheBarWhereStderrIsNoTerminal) {
  for (const char* also : {"--json", "--quiet", "--threads"}) {
    SCOPED_TRACE(also);
    std::vector<std::string> args = {"--input", "in.bmp", "--output", "out.bmp", "--progress", also};
    if (std::string(also) == "--threads") args.push_back("2");
    const CliResult run = RunCli(folder, args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.rfind("\r[", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("\r[########################################] 100% in "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.back(), '\n') << "the bar ends its line";
  }
}

// Given no --threads, the fast engine takes one thread per CPU the process
// may run on: under `taskset -c 0,1`, two, however many the machine has; the
// summary says so, and the file is the one any thread count writes.
TEST_F(CliTest, TheDefaultThreadsAreTheCpusTheProcessMayRunOn) {
  const std::vector<std::string> args = {"--input", "in.bmp", "--output", "out.bmp"};
  const CliResult given = RunCli(folder, {"--input", "in.bmp", "--output", "given.bmp", "--threads", "3", "--json"});
  ASSERT_EQ(given.status, 0) << given.err;
  const testing::CliLaunch twoCpus{"", "taskset -c 0,1", false};
  const CliResult json = testing::RunCliWith(twoCpus, folder, {"--input", "in.bmp", "--output", "out.bmp", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"engine\":\"fast/matrix\",\"threads\":2,"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find(",\"cpus\":2,\"warnings\":[\"" + kBuiltInGridCover + "\"]}"), std::string::npos) << json.out;
  EXPECT_EQ(testing::ReadBytes(folder / "out.bmp"), testing::ReadBytes(folder / "given.bmp"));
  const CliResult text = testing::RunCliWith(twoCpus, folder, {"--input", "in.bmp", "--output", "out.bmp"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find(" engine on 2 threads (one per CPU it may run on, 2 of "), std::string::npos) << text.out;
  EXPECT_EQ(testing::ReadBytes(folder / "out.bmp"), testing::ReadBytes(folder / "given.bmp"));
}

TEST_F(CliTest, EveryTierWritesTheSameFileAndIsCounted) {
  // At 10 picture elements per mm the ten object points lie within a few
  // millimetres of the 1 mm square the grid covers, at a focus of 2500 mm:
  // the separable product certifies every sample, and is chosen. At a step
  // of 0.1 mm the points lie on the grid's own lattice (one step apart), so
  // the FFT tier can be forced too.
  const struct {
    const char* tier;
    const char* counts;
  } tiers[] = {{"auto", "\"tiers\":{\"fft\":0,\"separable\":100,\"tile\":0,\"phase\":0,\"reference\":0}"},
               {"fft", "\"tiers\":{\"fft\":100,\"separable\":0,\"tile\":0,\"phase\":0,\"reference\":0}"},
               {"separable", "\"tiers\":{\"fft\":0,\"separable\":100,\"tile\":0,\"phase\":0,\"reference\":0}"},
               {"tile", "\"tiers\":{\"fft\":0,\"separable\":0,\"tile\":100,\"phase\":0,\"reference\":0}"},
               {"phase", "\"tiers\":{\"fft\":0,\"separable\":0,\"tile\":0,\"phase\":100,\"reference\":0}"}};
  const CliResult reference = RunCli(folder,
                                     {"--input", "in.bmp", "--output", "reference.bmp", "--model", "pixels",
                                      "--size-pixels", "10", "--engine", "reference", "--json"});
  ASSERT_EQ(reference.status, 0) << reference.err;
  EXPECT_EQ(reference.out.find("\"tiers\""), std::string::npos) << reference.out;
  for (const auto& t : tiers) {
    SCOPED_TRACE(t.tier);
    const std::string output = std::string(t.tier) + ".bmp";
    const CliResult run = RunCli(folder,
                                 {"--input", "in.bmp", "--output", output, "--model", "pixels", "--size-pixels", "10",
                                  "--tier", t.tier, "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(t.counts), std::string::npos) << run.out;
    EXPECT_EQ(testing::ReadBytes(folder / output), testing::ReadBytes(folder / "reference.bmp"));
  }
}

TEST_F(CliTest, AMemoryBudgetTooSmallForTheFftTierSkipsItAndSaysSo) {
  // The example: 512 x 512 samples, m = 10, transforms of 1024 x 1024 points (the kernel's half transform, 8 MiB;
  // the rows of the grid, over the mask's, a byte a sample and the workers' scratch: 17 MiB).
  const std::string example = std::string(TESSARINE_SOURCE_DIR) + "/examples/letter.toml";
  const CliResult within =
      RunCli(folder, {"--setup", example, "--output", "within.bmp", "--tier", "fft", "--memory", "1G", "--json"});
  ASSERT_EQ(within.status, 0) << within.err;
  EXPECT_NE(within.out.find("\"tiers\":{\"fft\":262144,"), std::string::npos) << within.out;
  EXPECT_EQ(within.err, "");
  const CliResult beyond =
      RunCli(folder, {"--setup", example, "--output", "beyond.bmp", "--tier", "fft", "--memory", "16M", "--json"});
  ASSERT_EQ(beyond.status, 0) << beyond.err;
  EXPECT_NE(beyond.out.find("\"tiers\":{\"fft\":0,"), std::string::npos) << beyond.out;
  EXPECT_EQ(beyond.err,
            "tessarine-cli: warning: the FFT tier was skipped: its transforms of 1024 x 1024 points need 17 MiB, more "
            "than the memory budget of 16 MiB (as asked); the other tiers took its samples\n");
  EXPECT_EQ(testing::ReadBytes(folder / "beyond.bmp"), testing::ReadBytes(folder / "within.bmp"));
}

// A set-up that makes every term NaN still runs (the hologram is what the
// formulas give: all black), but says so on stderr and in the summary.
TEST_F(CliTest, SetUpsThatMakeEveryTermNaNAreWarnedAbout) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> warnings;  // each a whole line after "tessarine-cli: warning: "
  };
  const std::string tail = ", so every term of the ";
  const Case cases[] = {
      {{"--model", "pixels", "--length-wave", "0"},
       {"--length-wave = 0: the wave number 2 pi / 0 is infinite" + tail +
        "pixels model is NaN and the hologram "
        "is all black"}},
      {{"--model", "pixels", "--size-pixels", "0", "--beta", "0"},
       {"--size-pixels = 0: every object point lies at i / 0, at infinity" + tail +
        "pixels model is NaN and the hologram is all black"}},
      {{"--model", "rectangle", "--beta", "0", "--focus", "0"},
       {"--focus = 0: the edge term's phase k u^2 / 2F divides by 0" + tail +
        "rectangle model is NaN and the hologram is all black"}},
      {{"--model", "rectangle", "--beta", "0"},
       {"--beta = 0: the kernel scale sqrt(lengthWave * focus) / 0 is infinite" + tail +
        "rectangle model is NaN and the hologram is all black"}},
      // Defined: squares of side 0 make exact zero terms.
      {{"--model", "rectangle", "--size-pixels", "0"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--input", "in.bmp", "--output", "out.bmp", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(args[6] + " " + args[7]);
    const CliResult run = RunCli(folder, args);
    ASSERT_EQ(run.status, 0) << run.err;
    std::string expectedErr, expectedJson;
    std::vector<std::string> warnings = c.warnings;
    warnings.push_back(kBuiltInGridCover);  // the set-up's warnings first, then the run's
    for (const std::string& w : warnings) {
      expectedErr += "tessarine-cli: warning: " + w + "\n";
      expectedJson += (expectedJson.empty() ? "\"" : ",\"") + w + "\"";
    }
    EXPECT_EQ(run.err, expectedErr);
    EXPECT_NE(run.out.find(",\"warnings\":[" + expectedJson + "]}"), std::string::npos) << run.out;
  }
}

struct ErrorCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* message;  // the whole first line of stderr starts with "tessarine-cli: " and this
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class CliErrors : public CliTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(CliErrors, RefuseWithOneLineAndLeaveTheOutputAlone) {
  const ErrorCase& c = GetParam();
  std::filesystem::create_directory(folder / "folder");
  testing::WriteBytes(folder / "huge.bmp", testing::BuildBmp(testing::OneBitDescription(1001, 2, 1)));
  testing::WriteBytes(folder / "text.bmp", {'n', 'o', 't', ' ', 'b', 'm', 'p'});
  const std::vector<std::uint8_t> previous = {'o', 'l', 'd'};
  testing::WriteBytes(folder / "out.bmp", previous);

  const CliResult run = RunCli(folder, c.args);
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_EQ(run.err.rfind(std::string("tessarine-cli: ") + c.message, 0), 0u) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(testing::ReadBytes(folder / "out.bmp"), previous);
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "in.bmp" || name == "none.bmp" || name == "out.bmp" || name == "folder" || name == "huge.bmp" ||
                name == "text.bmp")
        << "left behind: " << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliErrors,
    ::testing::Values(
        ErrorCase{"BadNumber",
                  {"--focus", "2,5e3", "--input", "in.bmp", "--output", "out.bmp"},
                  2,
                  "--focus: \"2,5e3\" is not a decimal number"},
        ErrorCase{"ZeroDelta",
                  {"--delta", "0", "--input", "in.bmp", "--output", "out.bmp"},
                  2,
                  "delta = 0 cannot advance the grid from xMin = 1 to xMax = 2"},
        ErrorCase{"MissingInput",
                  {"--input", "nothing.bmp", "--output", "out.bmp"},
                  2,
                  "input \"nothing.bmp\": cannot be opened: No such file or directory"},
        ErrorCase{
            "InputIsNotBmp", {"--input", "text.bmp", "--output", "out.bmp"}, 2, "input \"text.bmp\": not a BMP file"},
        ErrorCase{"InputTooLarge",
                  {"--input", "huge.bmp", "--output", "out.bmp"},
                  2,
                  "input \"huge.bmp\": 1001 x 2 pixels is larger than the 1000 x 1000"},
        ErrorCase{"NoInputNamed", {"--output", "out.bmp"}, 2, "no input picture is named"},
        ErrorCase{"NoOutputNamed", {"--input", "in.bmp"}, 2, "no output file is named"},
        ErrorCase{"MissingTemplate",
                  {"--input", "in.bmp", "--output", "out.bmp", "--template", "gone.bmp"},
                  2,
                  "template \"gone.bmp\": cannot be opened"},
        ErrorCase{"UnknownModel",
                  {"--input", "in.bmp", "--output", "out.bmp", "--model", "lens"},
                  2,
                  "--model: lens not in {pixels,rectangle}"},
        ErrorCase{"MemoryThatIsNoSize",
                  {"--input", "in.bmp", "--output", "out.bmp", "--memory", "2T"},
                  2,
                  "--memory: \"2T\" is no size: a whole number of MiB, or of GiB with G after it"},
        ErrorCase{"FftTierOffTheLattice",
                  {"--input", "in.bmp", "--output", "out.bmp", "--model", "pixels", "--tier", "fft"},
                  2,
                  "the FFT tier (--tier fft) cannot run: the object's point pitch 1 / size-pixels = 3.003003003003003 "
                  "mm is 30.030030030030026 sampling steps of delta = 0.1 mm, not a whole number"},
        ErrorCase{"ZeroThreads",
                  {"--input", "in.bmp", "--output", "out.bmp", "--threads", "0"},
                  2,
                  "--threads: \"0\" is outside 1 to 4096"},
        ErrorCase{"UnknownEngine",
                  {"--input", "in.bmp", "--output", "out.bmp", "--engine", "gpu"},
                  2,
                  "--engine: gpu not in {fast,reference}"},
        ErrorCase{"UnknownOption", {"--input", "in.bmp", "--output", "out.bmp", "--colour"}, 2, ""},
        ErrorCase{"UnknownTier",
                  {"--input", "in.bmp", "--output", "out.bmp", "--tier", "gemm"},
                  2,
                  "--tier: gemm not in {auto,fft,separable,tile,phase}"},
        ErrorCase{"TierWithTheReferenceEngine",
                  {"--input", "in.bmp", "--output", "out.bmp", "--tier", "phase", "--engine", "reference"},
                  2,
                  "--tier: only the fast engine has tiers; --engine reference sums every sample literally"},
        ErrorCase{"OutputFolderMissing",
                  {"--input", "in.bmp", "--output", "no/such/out.bmp"},
                  1,
                  "\"no/such/out.bmp\": cannot be written: folder \"no/such\" does not exist"},
        ErrorCase{"OutputIsAFolder", {"--input", "in.bmp", "--output", "folder"}, 1, "\"folder\": is a directory"}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// The JSON summary's keys, their order and its numbers' formatting are what
// scripts read: one line pinned whole, but for the timings, which are masked.
TEST(CliJsonSummary, IsThisLineApartFromTheTimings) {
  ScratchFolder folder;
  testing::WriteBytes(folder / "in.bmp", testing::BuildBmp(testing::OneBitDescription(4, 3, 0)));
  const CliResult run = RunCli(folder, {"--input", "in.bmp",        "--output",  "h.png",
                                        "--model", "pixels",        "--engine",  "reference",
                                        "--size",  "16x16",         "--threads", "1",
                                        "--json",  "--xmin",        "-0.5",      "--xmax",
                                        "0.5",     "--ymin",        "-0.5",      "--ymax",
                                        "0.5",     "--delta",       "0.05",      "--size-pixels",
                                        "4",       "--reconstruct", "r.png",     "--transform-size",
                                        "64"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Every "seconds" and "total_seconds" value is a timing: masked as T.
  std::string line;
  for (std::size_t at = 0; at < run.out.size();) {
    const std::size_t key = run.out.find("seconds\":", at);
    if (key == std::string::npos) {
      line.append(run.out, at, std::string::npos);
      break;
    }
    const std::size_t from = key + 9;
    line.append(run.out, at, from - at);
    line.push_back('T');
    at = run.out.find_first_of(",}", from);
  }
  EXPECT_EQ(
      line,
      "{\"columns\":21,\"rows\":21,\"samples_written\":256,\"object_points\":12,\"ticks\":21,\"seconds\":T,"
      "\"total_seconds\":T,\"model\":\"pixels\",\"engine\":\"reference\",\"threads\":1,\"fallback_samples\":0,"
      "\"reconstruction\":{\"file\":\"r.png\",\"hologram\":\"h.png\",\"size\":64,\"distance_mm\":2500,"
      "\"pitch_mm\":0.5156249999999999,\"window_mm\":{\"x\":[-16.757812499999996,16.242187499999996],"
      "\"y\":[-16.757812499999996,16.242187499999996]},\"plate\":{\"columns\":16,\"rows\":16},"
      "\"mean_transmission\":0.9921875,\"mean_subtracted\":true,\"display\":\"sqrt\",\"threads\":1,\"seconds\":T},"
      "\"cpus\":" +
          std::to_string(UsableCpus()) +
          ",\"warnings\":[\"the grid's 21 x 21 samples are cut to the 16 x 16 picture: 41% of them are not "
          "written\",\"the object spans 0.75 mm of the reconstruction's 33 mm window (less than 10%): "
          "--window object shows it enlarged\"]}\n")
      << run.out;
}

}  // namespace
}  // namespace tessarine

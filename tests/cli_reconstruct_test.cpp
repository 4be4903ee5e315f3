// tessarine-cli's reconstructions: --reconstruct after a run, the reconstruct
// command on a hologram already written, their options, summaries and
// refusals, each run as a separate process in a scratch folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "synthesis/picture.h"
#include "synthesis/picture_file.h"
#include "tests/bmp_fixture.h"
#include "tests/cli_runner.h"

namespace tessarine {
namespace {

using testing::CliResult;
using testing::RunCli;
using testing::ScratchFolder;

// A 20 x 12 picture with one black pixel at column 6, row 4 from the top: at
// 4 pixels per mm, the object point (1.5, 1) mm.
std::vector<std::uint8_t> OnePoint() {
  testing::BmpDescription layout = testing::OneBitDescription(20, 12, 1);
  layout.pixels[4 * 20 + 6] = 0;
  return testing::BuildBmp(layout);
}

// 64 x 64 samples of 0.025 mm around the axis: the plate is 1.6 mm wide, the
// window lengthWave F / delta = 66 mm, and the default image 128 x 128
// pixels of 0.515625 mm, with the axis at pixel 64.
const std::vector<std::string> kGrid = {"--focus", "2500",  "--length-wave", "0.00066", "--xmin", "-0.8",
                                        "--xmax",  "0.79",  "--ymin",        "-0.8",    "--ymax", "0.79",
                                        "--delta", "0.025", "--size-pixels", "4"};

std::vector<std::string> Join(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::vector<std::string> RunArgs(const std::vector<std::string>& more) {
  return Join(Join(kGrid, {"--input", "in.bmp", "--model", "pixels", "--size", "grid", "--output", "h.bmp"}), more);
}

// The arguments with `more` given as well: an option already there takes
// the new value, others (and flags) are added.
std::vector<std::string> Override(std::vector<std::string> args, const std::vector<std::string>& more) {
  for (std::size_t i = 0; i < more.size(); ++i) {
    const bool pair = i + 1 < more.size() && more[i + 1].rfind("--", 0) != 0;
    const auto at = std::find(args.begin(), args.end(), more[i]);
    if (pair && at != args.end()) {
      *(at + 1) = more[++i];
    } else {
      args.push_back(more[i]);
      if (pair) args.push_back(more[++i]);
    }
  }
  return args;
}

std::vector<std::string> Command(const std::vector<std::string>& more) {
  return Override(Join(Join({"reconstruct"}, kGrid), {"--hologram", "h.bmp"}), more);
}

// The text of a PNG's tEXt chunk `keyword`, or "" when it has none.
std::string PngText(const std::vector<std::uint8_t>& png, const std::string& keyword) {
  const std::string bytes(png.begin(), png.end());
  const std::string head = "tEXt" + keyword + std::string(1, '\0');
  const std::size_t at = bytes.find(head);
  if (at < 4) return "";
  const std::size_t length =
      (static_cast<std::size_t>(png[at - 4]) << 24) | (png[at - 3] << 16) | (png[at - 2] << 8) | png[at - 1];
  return bytes.substr(at + head.size(), length - keyword.size() - 1);
}

struct Brightest {
  std::int32_t column = -1, rowFromTop = -1;
};

Brightest BrightestPixel(const Picture& picture) {
  Brightest best;
  int level = -1;
  for (std::int32_t y = 0; y < picture.height(); ++y) {
    for (std::int32_t x = 0; x < picture.width(); ++x) {
      const int red = RedOf(ColourAt(picture, x, y));
      if (red > level) {
        level = red;
        best = {x, picture.height() - 1 - y};
      }
    }
  }
  return best;
}

class CliReconstruct : public ::testing::Test {
 protected:
  void SetUp() override { testing::WriteBytes(folder_ / "in.bmp", OnePoint()); }
  ScratchFolder folder_;
};

TEST_F(CliReconstruct, AfterARunWritesTheGrayImageWithItsWindow) {
  const CliResult run = RunCli(folder_, RunArgs({"--reconstruct", "r.png", "--json"}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(std::filesystem::exists(folder_ / "h.bmp"));
  const std::vector<std::uint8_t> png = testing::ReadBytes(folder_ / "r.png");
  ASSERT_GT(png.size(), 26u);
  EXPECT_EQ(png[25], 0) << "an 8-bit gray PNG";
  // 0.515625 mm but for the last bit: the text 0.00066 reads as the double
  // just below it.
  EXPECT_EQ(PngText(png, "pitch"), "0.5156249999999999 mm");
  EXPECT_EQ(PngText(png, "window-x"), "-33.25781249999999 32.74218749999999 mm");
  EXPECT_EQ(PngText(png, "size"), "128x128");
  EXPECT_EQ(PngText(png, "mean-subtracted"), "yes");
  EXPECT_EQ(PngText(png, "display"), "sqrt");
  EXPECT_EQ(PngText(png, "hologram"), "\"h.bmp\"");  // as messages show it

  // The point (1.5, 1) mm focuses 2.9 pixels right of the axis and 1.9 below
  // it, in the image as written: row 0 on top, as the input picture.
  const Result<Picture> image = ReadPictureFile(folder_ / "r.png");
  ASSERT_TRUE(image.ok()) << image.error;
  ASSERT_EQ(image.value.width(), 128);
  const Brightest spot = BrightestPixel(image.value);
  EXPECT_NEAR(spot.column, 67, 1);
  EXPECT_NEAR(spot.rowFromTop, 66, 1);

  // The summary joins the reconstruction to the run's.
  EXPECT_NE(run.out.find("\"samples_written\":4096"), std::string::npos) << run.out;
  EXPECT_NE(
      run.out.find("\"reconstruction\":{\"file\":\"r.png\",\"hologram\":\"h.bmp\",\"size\":128,"
                   "\"distance_mm\":2500,\"pitch_mm\":0.5156249999999999,\"window_mm\":{\"x\":[-33.25781249999999,"
                   "32.74218749999999],\"y\":[-33.25781249999999,32.74218749999999]}"),
      std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\"warnings\":[]}"), std::string::npos) << run.out;
}

TEST_F(CliReconstruct, TheCommandOnTheHologramWritesTheSameFile) {
  ASSERT_EQ(RunCli(folder_, RunArgs({"--reconstruct", "after-run.png", "--quiet"})).status, 0);
  const CliResult command = RunCli(folder_, Command({"--output", "command.png"}));
  ASSERT_EQ(command.status, 0) << command.err;
  EXPECT_EQ(testing::ReadBytes(folder_ / "command.png"), testing::ReadBytes(folder_ / "after-run.png"));
  EXPECT_NE(command.out.find("wrote the reconstruction \"command.png\": 128 x 128 pixels at z = 2500 mm, pitch "
                             "0.515625 mm"),
            std::string::npos)
      << command.out;

  // A BMP: 8 bits with the gray palette, the same levels.
  ASSERT_EQ(RunCli(folder_, Command({"--output", "command.bmp", "--quiet"})).status, 0);
  const Result<Picture> bmp = ReadPictureFile(folder_ / "command.bmp");
  const Result<Picture> png = ReadPictureFile(folder_ / "command.png");
  ASSERT_TRUE(bmp.ok() && png.ok());
  ASSERT_EQ(bmp.value.bitsPerPixel(), 8);
  for (std::size_t i = 0; i < 256; ++i) {
    const PaletteEntry& e = bmp.value.palette()[i];
    ASSERT_TRUE(e.red == i && e.green == i && e.blue == i) << "entry " << i;
  }
  for (std::int32_t y = 0; y < 128; ++y) {
    for (std::int32_t x = 0; x < 128; ++x) ASSERT_EQ(ColourAt(bmp.value, x, y), ColourAt(png.value, x, y));
  }
}

// The JSON line with every timing masked as T.
std::string MaskedTimings(const std::string& out) {
  std::string line;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t key = out.find("seconds\":", at);
    if (key == std::string::npos) {
      line.append(out, at, std::string::npos);
      break;
    }
    const std::size_t from = key + 9;
    line.append(out, at, from - at);
    line.push_back('T');
    at = out.find_first_of(",}", from);
  }
  return line;
}

// A PNG hologram records its set-up in text chunks; the command reads it back
// for every number that neither an option nor --setup gives.
TEST_F(CliReconstruct, APngHologramGivesTheSetupItRecords) {
  ASSERT_EQ(RunCli(folder_, Override(RunArgs({"--quiet"}), {"--output", "h.png"})).status, 0);
  ASSERT_EQ(RunCli(folder_, Command({"--hologram", "h.png", "--output", "typed.png", "--quiet"})).status, 0);
  const CliResult bare =
      RunCli(folder_, {"reconstruct", "--hologram", "h.png", "--output", "bare.png", "--threads", "1", "--json"});
  ASSERT_EQ(bare.status, 0) << bare.err;
  EXPECT_EQ(testing::ReadBytes(folder_ / "bare.png"), testing::ReadBytes(folder_ / "typed.png"));
  // The command's JSON line, pinned as the run's is: the keys it always had,
  // then where each number came from, then the warnings.
  EXPECT_EQ(MaskedTimings(bare.out),
            "{\"file\":\"bare.png\",\"hologram\":\"h.png\",\"size\":128,\"distance_mm\":2500,"
            "\"pitch_mm\":0.5156249999999999,\"window_mm\":{\"x\":[-33.25781249999999,32.74218749999999],"
            "\"y\":[-33.25781249999999,32.74218749999999]},\"plate\":{\"columns\":64,\"rows\":64},"
            "\"mean_transmission\":-0.037109375,\"mean_subtracted\":true,\"display\":\"sqrt\",\"threads\":1,"
            "\"seconds\":T,\"setup_from\":{\"focus\":\"hologram\",\"length-wave\":\"hologram\",\"beta\":\"built-in\","
            "\"xmin\":\"hologram\",\"xmax\":\"hologram\",\"ymin\":\"hologram\",\"ymax\":\"hologram\","
            "\"delta\":\"hologram\",\"size-pixels\":\"hologram\"},\"warnings\":[]}\n");
  const CliResult line = RunCli(folder_, {"reconstruct", "--hologram", "h.png", "--output", "line.png"});
  ASSERT_EQ(line.status, 0) << line.err;
  EXPECT_NE(line.out.find(" s; focus, length-wave, xmin, xmax, ymin, ymax, delta, size-pixels as the hologram "
                          "records them\n"),
            std::string::npos)
      << line.out;

  // An option wins, number by number, and so does a set-up file.
  ASSERT_EQ(RunCli(folder_, Command({"--hologram", "h.png", "--output", "typed-far.png", "--focus", "2000", "--quiet"}))
                .status,
            0);
  const CliResult far =
      RunCli(folder_, {"reconstruct", "--hologram", "h.png", "--output", "far.png", "--focus", "2000", "--json"});
  ASSERT_EQ(far.status, 0) << far.err;
  EXPECT_EQ(testing::ReadBytes(folder_ / "far.png"), testing::ReadBytes(folder_ / "typed-far.png"));
  EXPECT_NE(far.out.find("\"setup_from\":{\"focus\":\"option\",\"length-wave\":\"hologram\","), std::string::npos)
      << far.out;
  const std::string setup = "focus = 2000\n";
  testing::WriteBytes(folder_ / "far.toml", std::vector<std::uint8_t>(setup.begin(), setup.end()));
  const CliResult fromSetup = RunCli(
      folder_, {"reconstruct", "--setup", "far.toml", "--hologram", "h.png", "--output", "far-setup.png", "--json"});
  ASSERT_EQ(fromSetup.status, 0) << fromSetup.err;
  EXPECT_EQ(testing::ReadBytes(folder_ / "far-setup.png"), testing::ReadBytes(folder_ / "typed-far.png"));
  EXPECT_NE(fromSetup.out.find("\"setup_from\":{\"focus\":\"setup\","), std::string::npos) << fromSetup.out;

  // A BMP records nothing: the built-in numbers, as before.
  ASSERT_EQ(RunCli(folder_, RunArgs({"--quiet"})).status, 0);
  const CliResult bmp = RunCli(folder_, {"reconstruct", "--hologram", "h.bmp", "--output", "bmp.png", "--json"});
  EXPECT_NE(bmp.out.find("\"plate\":{\"columns\":10,\"rows\":10}"), std::string::npos) << bmp.out << bmp.err;
  EXPECT_NE(bmp.out.find("\"setup_from\":{\"focus\":\"built-in\",\"length-wave\":\"built-in\","), std::string::npos)
      << bmp.out;
}

// Chunks a run never writes are ignored with a warning naming the file, the
// chunk and the built-in value used instead; the reconstruction goes ahead.
TEST_F(CliReconstruct, ABadChunkIsIgnoredWithAWarning) {
  ASSERT_EQ(RunCli(folder_, Override(RunArgs({"--quiet"}), {"--output", "h.png"})).status, 0);
  Result<Picture> plate = ReadPictureFile(folder_ / "h.png");
  ASSERT_TRUE(plate.ok()) << plate.error;
  // (PngText alone is the helper above that finds a chunk.)
  const std::vector<struct PngText> hostile = {
      {"focus", "far"}, {"xmin", "-0.8"},   {"xmax", "0.79"},  {"ymin", "-0.8"},
      {"ymax", "0.79"}, {"delta", "0.025"}, {"delta", "0.05"}, {"length-wave", std::string(1 << 20, '6')}};
  ASSERT_TRUE(WritePictureFile(plate.value, folder_ / "hostile.png", ImageFormat::kPng, hostile).ok());
  const CliResult run = RunCli(folder_, {"reconstruct", "--hologram", "hostile.png", "--output", "r.png", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const std::string warning :
       {"hologram \"hostile.png\": text chunk \"focus\": \"far\" is not a decimal number; ignored, so the "
        "built-in focus 2500 is used",
        "hologram \"hostile.png\": text chunk \"delta\": appears 2 times, so which one the run used is not known; "
        "ignored, so the built-in delta 0.1 is used",
        "hologram \"hostile.png\": text chunk \"length-wave\": \"6666666666666666666666666666666666666666\"... "
        "(1048576 bytes) is longer than the 19 characters a number may have; ignored, so the built-in length-wave "
        "0.00066 is used"}) {
    EXPECT_NE(run.err.find("tessarine-cli: warning: " + warning + "\n"), std::string::npos) << run.err;
    std::string json;  // the warning as a JSON string's body
    for (const char c : warning) json += c == '"' ? std::string("\\\"") : std::string(1, c);
    EXPECT_NE(run.out.find(json), std::string::npos) << run.out;
  }
  EXPECT_NE(run.out.find("\"setup_from\":{\"focus\":\"built-in\",\"length-wave\":\"built-in\",\"beta\":"
                         "\"built-in\",\"xmin\":\"hologram\""),
            std::string::npos)
      << run.out;
  // Given on the command line, a bad chunk's number is not used, nor warned of.
  const CliResult given = RunCli(folder_,
                                 {"reconstruct", "--hologram", "hostile.png", "--output", "r2.png", "--focus", "2500",
                                  "--delta", "0.025", "--length-wave", "0.00066"});
  ASSERT_EQ(given.status, 0) << given.err;
  EXPECT_EQ(given.err, "");
}

TEST_F(CliReconstruct, OptionsChangeWhatIsComputed) {
  ASSERT_EQ(RunCli(folder_, RunArgs({"--quiet"})).status, 0);
  struct Case {
    std::vector<std::string> options;
    std::string expected;  // in the JSON summary
  };
  const std::vector<Case> cases = {
      {{"--transform-size", "81"}, "\"size\":81,\"distance_mm\":2500,\"pitch_mm\":0.81481481481481"},
      {{"--distance", "-1250"}, "\"distance_mm\":-1250,\"pitch_mm\":0.2578124999"},
      {{"--keep-mean"}, "\"mean_subtracted\":false"},
      {{"--display", "log", "--display-range", "45.5"}, "\"display\":\"log\",\"display_range_db\":45.5"},
      {{"--display", "log"}, "\"display\":\"log\",\"display_range_db\":30"},
      {{"--display", "linear"}, "\"display\":\"linear\""},
  };
  for (const Case& c : cases) {
    const CliResult r = RunCli(folder_, Join(Command({"--output", "r.png", "--json"}), c.options));
    ASSERT_EQ(r.status, 0) << c.expected << ": " << r.err;
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
  }
  // The mappings give different pictures of one field.
  ASSERT_EQ(RunCli(folder_, Command({"--output", "linear.png", "--display", "linear"})).status, 0);
  ASSERT_EQ(RunCli(folder_, Command({"--output", "log.png", "--display", "log"})).status, 0);
  EXPECT_NE(testing::ReadBytes(folder_ / "linear.png"), testing::ReadBytes(folder_ / "log.png"));
}

// Each refusal: the status, the message, and no file where the image would be.
struct Refusal {
  const char* name;
  bool command;  // the reconstruct command, on a hologram made first; else a run with --reconstruct
  std::vector<std::string> options;
  int status;
  const char* message;
  bool hologramWritten;  // for runs: whether the run went ahead before the refusal
};

class CliReconstructRefusal : public CliReconstruct, public ::testing::WithParamInterface<Refusal> {};

TEST_P(CliReconstructRefusal, SaysWhyAndWritesNoImage) {
  const Refusal& c = GetParam();
  if (c.command) {
    ASSERT_EQ(RunCli(folder_, RunArgs({"--quiet"})).status, 0);
  }
  const CliResult r = RunCli(folder_, c.command ? Command(c.options) : RunArgs(c.options));
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(folder_ / "r.png"));
  if (!c.command) {
    EXPECT_EQ(std::filesystem::exists(folder_ / "h.bmp"), c.hologramWritten);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliReconstructRefusal,
    ::testing::Values(
        Refusal{"run_distance_zero",
                false,
                {"--reconstruct", "r.png", "--distance", "0"},
                2,
                "--reconstruct: --distance = 0: the distance must be a finite number of millimetres other than 0",
                false},
        Refusal{"run_distance_not_a_number",
                false,
                {"--reconstruct", "r.png", "--distance", "far"},
                2,
                "--distance",
                false},
        Refusal{"run_size_above_the_largest",
                false,
                {"--reconstruct", "r.png", "--transform-size", "9000"},
                2,
                "--transform-size = 9000 is above 8192",
                false},
        // Below the plate's side: known only once the plate is, after the run.
        Refusal{"run_size_below_the_plate",
                false,
                {"--reconstruct", "r.png", "--transform-size", "50"},
                2,
                "the hologram \"h.bmp\" was written, but not its reconstruction: --transform-size = 50 is below the "
                "plate's larger side, 64 samples",
                true},
        Refusal{"run_range_without_log",
                false,
                {"--reconstruct", "r.png", "--display-range", "20"},
                2,
                "--display-range: only --display log has a range",
                false},
        Refusal{"run_range_zero",
                false,
                {"--reconstruct", "r.png", "--display", "log", "--display-range", "0"},
                2,
                "--display-range: 0 dB is not a range log can show",
                false},
        Refusal{"run_onto_its_hologram",
                false,
                {"--reconstruct", "h.bmp"},
                2,
                "--reconstruct: the reconstruction \"h.bmp\" would replace the hologram \"h.bmp\"",
                false},
        Refusal{"run_onto_its_input",
                false,
                {"--reconstruct", "in.bmp"},
                2,
                "would replace the input picture \"in.bmp\"",
                false},
        Refusal{"run_into_a_missing_folder",
                false,
                {"--reconstruct", "no/r.png"},
                1,
                "--reconstruct: \"no/r.png\": cannot be written: folder \"no\" does not exist",
                false},
        Refusal{"run_option_without_reconstruct", false, {"--distance", "100"}, 2, "--reconstruct", false},
        Refusal{"command_without_output", true, {}, 2, "--output is required", false},
        Refusal{"command_missing_hologram",
                true,
                {"--hologram", "gone.bmp", "--output", "r.png"},
                2,
                "hologram \"gone.bmp\"",
                false},
        Refusal{"command_onto_the_hologram",
                true,
                {"--output", "h.bmp"},
                2,
                "the reconstruction \"h.bmp\" would replace the hologram \"h.bmp\"",
                false},
        Refusal{"command_no_grid_columns",
                true,
                {"--output", "r.png", "--xmax", "-0.8"},
                2,
                "xMin = -0.8 is not below xMax = -0.8: the grid has no columns, so there is no plate",
                false},
        Refusal{"command_focus_zero",
                true,
                {"--output", "r.png", "--focus", "0"},
                2,
                "--focus = 0: the distance (the focus, as no other was given) must be",
                false},
        Refusal{"run_window_of_three_numbers",
                false,
                {"--reconstruct", "r.png", "--window", "1,2,3"},
                2,
                "--window: \"1,2,3\" is not a window: it takes four numbers, x0,x1,y0,y1 in mm, or the word object",
                false},
        Refusal{"run_window_not_ordered",
                false,
                {"--reconstruct", "r.png", "--window", "2,1,0,1"},
                2,
                "--reconstruct: --window = 2,1,0,1 is not a window: it runs from x0 to x1 and from y0 to y1",
                false},
        Refusal{"run_window_not_a_number",
                false,
                {"--reconstruct", "r.png", "--window", "a,1,0,1"},
                2,
                "--window: \"a\" is not a decimal number",
                false},
        Refusal{"command_object_window_without_the_picture",
                true,
                {"--output", "r.png", "--window", "object"},
                2,
                "--window object: there are no object points to frame",
                false},
        Refusal{"command_wavelength_zero",
                true,
                {"--output", "r.png", "--length-wave", "0"},
                2,
                "--length-wave = 0 is not a wavelength",
                false}),
    [](const ::testing::TestParamInfo<Refusal>& paramInfo) { return std::string(paramInfo.param.name); });

// Hologram options given before the command's name would otherwise be
// dropped without a word.
TEST_F(CliReconstruct, RunOptionsBeforeTheCommandAreRefused) {
  ASSERT_EQ(RunCli(folder_, RunArgs({"--quiet"})).status, 0);
  const CliResult r = RunCli(folder_, Join({"--engine", "reference"}, Command({"--output", "r.png"})));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--engine: belongs to a run, not to the reconstruct command"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(folder_ / "r.png"));
}

// A window of lengthWave F / delta = 1.65 mm (delta 1 mm) cannot hold the
// point at (1.5, 1) mm from a plate around the axis: the warning says so on
// stderr and in the JSON, and the image is written all the same.
TEST_F(CliReconstruct, ObjectPointsOutsideTheWindowAreWarnedOf) {
  std::vector<std::string> coarse = {
      "--xmin",  "-8",   "--xmax",        "7.9",     "--ymin",        "-8", "--ymax",  "7.9",    "--delta", "1",
      "--focus", "2500", "--length-wave", "0.00066", "--size-pixels", "4",  "--input", "in.bmp", "--model", "pixels"};
  const CliResult run =
      RunCli(folder_, Join(coarse, {"--size", "grid", "--output", "h.bmp", "--reconstruct", "r.png", "--json"}));
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string warning =
      "1 of the 1 object points lie outside the reconstruction's window, x from -0.850781 to 0.799219 mm";
  // A grid of delta 1 mm samples the point's fringes (|x - u| / (lambda d), up
  // to 4.8 per mm) far below their frequency: the run's own warning of that
  // comes first.
  const std::string aliasing = "99.2% of the samples alias: ";
  EXPECT_NE(run.err.find("tessarine-cli: warning: " + warning), std::string::npos) << run.err;
  const std::size_t list = run.out.find("\"warnings\":[\"" + aliasing);
  ASSERT_NE(list, std::string::npos) << run.out;
  EXPECT_NE(run.out.find("plan\",\"" + warning, list), std::string::npos) << run.out;
  EXPECT_TRUE(std::filesystem::exists(folder_ / "r.png"));

  // The command says it only when it is told where the points are.
  const std::vector<std::string> command =
      Join(Join({"reconstruct"}, coarse), {"--hologram", "h.bmp", "--output", "c.png"});
  const CliResult told = RunCli(folder_, command);
  ASSERT_EQ(told.status, 0) << told.err;
  EXPECT_NE(told.err.find(warning), std::string::npos) << told.err;
  std::vector<std::string> untold = command;
  untold.erase(std::find(untold.begin(), untold.end(), "--input"),
               std::find(untold.begin(), untold.end(), "--input") + 2);
  const CliResult silent = RunCli(folder_, untold);
  ASSERT_EQ(silent.status, 0) << silent.err;
  EXPECT_EQ(silent.err, "");
}

// The columns, of the image as written, that hold a pixel at least half as
// bright as its brightest: their extent from the first to the last.
std::int32_t BrightColumnsSpan(const Picture& picture) {
  int brightest = 0;
  for (std::int32_t y = 0; y < picture.height(); ++y) {
    for (std::int32_t x = 0; x < picture.width(); ++x)
      brightest = std::max<int>(brightest, RedOf(ColourAt(picture, x, y)));
  }
  std::int32_t first = picture.width(), last = -1;
  for (std::int32_t y = 0; y < picture.height(); ++y) {
    for (std::int32_t x = 0; x < picture.width(); ++x) {
      if (2 * RedOf(ColourAt(picture, x, y)) >= brightest) {
        first = std::min(first, x);
        last = std::max(last, x);
      }
    }
  }
  return last - first + 1;
}

// The shipped example's letter fills some 6% of the whole window: the run
// says so and suggests the object's window, which shows the letter over most
// of the image's width, and says it is the window asked for.
TEST(CliReconstructWindow, TheObjectsWindowShowsTheShippedLetterLarge) {
  ScratchFolder folder;
  const std::string setup = std::string(TESSARINE_SOURCE_DIR) + "/examples/letter.toml";
  const CliResult whole = RunCli(folder, {"--setup", setup, "--output", "h.png", "--reconstruct", "whole.png"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_NE(whole.err.find("tessarine-cli: warning: the object spans 4.25 mm of the reconstruction's 66 mm window "
                           "(less than 10%): --window object shows it enlarged"),
            std::string::npos)
      << whole.err;
  const CliResult framed = RunCli(
      folder, {"--setup", setup, "--output", "h.png", "--reconstruct", "framed.png", "--window", "object", "--json"});
  ASSERT_EQ(framed.status, 0) << framed.err;
  EXPECT_EQ(framed.err, "");
  EXPECT_NE(framed.out.find("\"seconds\":"), std::string::npos);
  EXPECT_NE(framed.out.find(",\"windowed\":true},\"cpus\""), std::string::npos) << framed.out;
  // The letter's points run from 0.75 to 5 mm in x and y: 10% each side,
  // 5.1 mm in 1024 pixels (to the last bits).
  EXPECT_NE(framed.out.find("\"pitch_mm\":0.00498046875,\"window_mm\":{\"x\":[0.325"), std::string::npos) << framed.out;
  EXPECT_NE(framed.out.find(",5.425],\"y\":[0.32"), std::string::npos) << framed.out;
  const Result<Picture> wholeImage = ReadPictureFile(folder / "whole.png");
  const Result<Picture> framedImage = ReadPictureFile(folder / "framed.png");
  ASSERT_TRUE(wholeImage.ok() && framedImage.ok());
  ASSERT_EQ(framedImage.value.width(), wholeImage.value.width());  // the same M
  EXPECT_LT(BrightColumnsSpan(wholeImage.value), wholeImage.value.width() / 10);
  EXPECT_GE(BrightColumnsSpan(framedImage.value), framedImage.value.width() / 2);
}

// A window given by its numbers, in the command: centred where it was asked,
// square pixels of its larger side / M, the summary line saying so; the
// point at (1.5, 1) mm is then in the image where the window puts it.
TEST_F(CliReconstruct, TheCommandShowsAGivenWindow) {
  ASSERT_EQ(RunCli(folder_, RunArgs({"--quiet"})).status, 0);
  const CliResult r =
      RunCli(folder_, Command({"--output", "r.png", "--window", "0.5,2.5,0,2", "--transform-size", "100"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("100 x 100 pixels at z = 2500 mm, pitch 0.02 mm, x from 0.5 to 2.5 mm, y from 0 (top) to 2 "
                       "mm, the window asked for, mean subtracted"),
            std::string::npos)
      << r.out;
  const Result<Picture> image = ReadPictureFile(folder_ / "r.png");
  ASSERT_TRUE(image.ok()) << image.error;
  const Brightest spot = BrightestPixel(image.value);
  EXPECT_NEAR(spot.column, 50, 2);  // (1.5 - 0.5) / 0.02
  EXPECT_NEAR(spot.rowFromTop, 50, 2);  // 1 / 0.02
  // A window that leaves the point out says so.
  const CliResult away = RunCli(folder_, Command({"--output", "a.png", "--window", "-3,-2,0,1", "--input", "in.bmp"}));
  ASSERT_EQ(away.status, 0) << away.err;
  EXPECT_NE(away.err.find("1 of the 1 object points lie outside the chosen window, x from -3 to -2 mm and y from 0 "
                          "to 1 mm: they are not in the image"),
            std::string::npos)
      << away.err;
}

}  // namespace
}  // namespace tessarine

// tessarine-cli with phase levels: --levels and --gray-map from the options
// and from a set-up file, the refusals, the plan, and the reconstruction of a
// level hologram from the levels its PNG records or --levels gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "synthesis/picture_file.h"
#include "tests/bmp_fixture.h"
#include "tests/cli_runner.h"

namespace tessarine {
namespace {

using testing::CliResult;
using testing::RunCli;
using testing::ScratchFolder;

// Drives the command-line tool as a separate run for each check and judges it by exit status,
// printed text and the files left behind. The scene below is the common base: With appends a
// test's own options to a copy of it, and RunCli runs the result on the files in the fixture's
// scratch folder. File names are therefore relative to that folder, and a later run in a test can
// read what an earlier one wrote. The scene's grid is 21 by 17 points, since 1.0 / 0.05 + 1 = 21
// and 0.8 / 0.05 + 1 = 17.
const std::vector<std::string> kScene = {"--focus",       "300",       "--xmin",  "-0.5",   "--xmax",  "0.5",
                                         "--ymin",        "-0.4",      "--ymax",  "0.4",    "--delta", "0.05",
                                         "--size-pixels", "10",        "--input", "in.bmp", "--model", "pixels",
                                         "--engine",      "reference", "--quiet"};

// Takes the first list by value, so the shared scene stays unchanged and calls can be nested. The
// additions go at the end, which keeps a subcommand such as "reconstruct" first when it opens the
// list.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
  testing::WriteBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// GoogleTest builds a new fixture object for each test, so each starts with its own folder holding
// just in.bmp.
class CliLevels : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::BmpDescription layout = testing::OneBitDescription(8, 4, 1);
    // Rows are stored one after another, 8 pixels wide: these are column 2 of row 1 (index 10) and
    // column 5 of row 3 (index 29). The rest keep the fill value 1, so the object is two points.
    layout.pixels[1 * 8 + 2] = layout.pixels[3 * 8 + 5] = 0;
    testing::WriteBytes(folder / "in.bmp", testing::BuildBmp(layout));
  }
  ScratchFolder folder;
};

TEST_F(CliLevels, RefusalsNameTheOptionTheFileAndTheLine) {
  // Three lines for the three levels asked for below, so the count is right and the unreadable
  // third line is what gets refused.
  WriteText(folder / "lut.txt", "0\n64\nsix\n");
  testing::BmpDescription gray;
  gray.width = 21;
  gray.height = 17;
  gray.bitsPerPixel = 8;
  for (int g = 0; g < 256; ++g) {
    // Entry 128 repeats gray 127, so the palette has its full 256 entries but no gray 128. Level 8
    // of 16 needs exactly that one: floor(256 * 8 / 16) = 128.
    const auto v = static_cast<std::uint8_t>(g == 128 ? 127 : g);
    gray.palette.push_back({v, v, v});
  }
  // The template has the scene's own grid size, 21 by 17, so its dimensions give no other reason
  // to refuse it.
  gray.pixels.assign(21 * 17, 0);
  testing::WriteBytes(folder / "gray.bmp", testing::BuildBmp(gray));
  const struct {
    const char* name;
    std::vector<std::string> more;
    const char* message;
  } cases[] = {
      {"one level", {"--levels", "1", "--size", "grid"}, "--levels: \"1\" is outside 2 to 256 phase levels"},
      {"not a number", {"--levels", "x", "--size", "grid"}, "--levels: \"x\" is not a whole number"},
      {"a bad gray map line",
       {"--levels", "3", "--gray-map", "lut.txt", "--size", "grid"},
       "--gray-map: gray map \"lut.txt\", line 3: \"six\" is not a gray"},
      {"a missing gray map", {"--levels", "3", "--gray-map", "gone.txt", "--size", "grid"}, "gone.txt"},
      {"a 1-bit template",
       {"--levels", "16", "--template", "in.bmp"},
       "template \"in.bmp\" is a 1-bit picture: a hologram of 16 gray levels goes only into an 8-bit palette template"},
      {"a template without gray 128",
       {"--levels", "16", "--template", "gray.bmp"},
       "template \"gray.bmp\": its palette has no entry of gray 128, which level 8 of 16 is written as"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CliResult run = RunCli(folder, With(kScene, With(c.more, {"--output", "h.bmp"})));
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // A refusal must leave no output. All cases share this name, so a file written by one would
    // fail the later ones too.
    EXPECT_FALSE(std::filesystem::exists(folder / "h.bmp"));
  }
}

// A set-up's levels and gray map, its gray map named from the set-up's folder,
// make the file the options make; --save-setup writes them back.
TEST_F(CliLevels, ASetupFilesLevelsAndGrayMapAreTheOptions) {
  std::filesystem::create_directories(folder / "work");
  // Four grays, one for each level, after a comment line. They are out of order and none is a gray
  // that 4 levels get without a map (0, 64, 128, 192), so the pixel check below can tell whether
  // the map was used.
  WriteText(folder / "work/lut.txt", "# an SLM\n200\n10\n90\n140\n");
  WriteText(folder / "work/scene.toml", "levels = 4\ngray-map = \"lut.txt\"\n");
  const CliResult options = RunCli(
      folder, With(kScene, {"--levels", "4", "--gray-map", "work/lut.txt", "--size", "grid", "--output", "a.png"}));
  ASSERT_EQ(options.status, 0) << options.err;
  const CliResult setup =
      RunCli(folder, With(kScene, {"--setup", "work/scene.toml", "--size", "grid", "--output", "b.png"}));
  ASSERT_EQ(setup.status, 0) << setup.err;
  // Whole files are compared, so nothing in the PNG may depend on its output name or on whether
  // the options came from the command line or the set-up.
  EXPECT_EQ(testing::ReadBytes(folder / "a.png"), testing::ReadBytes(folder / "b.png"));
  const Result<Picture> read = ReadPictureFile(folder / "a.png");
  ASSERT_TRUE(read.ok()) << read.error;
  for (std::int32_t y = 0; y < read.value.height(); ++y) {
    for (std::int32_t x = 0; x < read.value.width(); ++x) {
      const std::uint8_t g = RedOf(ColourAt(read.value, x, y));
      // The gray is printed through int because a std::uint8_t would be streamed as a character.
      ASSERT_TRUE(g == 200 || g == 10 || g == 90 || g == 140) << x << ", " << y << ": " << int{g};
    }
  }
  // The new set-up is saved beside lut.txt, so the bare name expected below still leads to the map
  // from there.
  const CliResult saved = RunCli(
      folder, With(kScene, {"--setup", "work/scene.toml", "--save-setup", "work/again.toml", "--output", "c.png"}));
  ASSERT_EQ(saved.status, 0) << saved.err;
  const std::string text = testing::Slurp(folder / "work/again.toml");
  EXPECT_NE(text.find("levels = 4\n"), std::string::npos) << text;
  EXPECT_NE(text.find("gray-map = \"lut.txt\"\n"), std::string::npos) << text;
}

TEST_F(CliLevels, ThePlanSaysTheLevelsAndHowTheyAreWritten) {
  std::vector<std::string> planArgs = {"plan"};
  planArgs.insert(planArgs.end(), kScene.begin(), kScene.end());
  // The plan's text is what is examined, so the scene's --quiet is taken out. The scene has to
  // contain it: erasing the end iterator is undefined.
  planArgs.erase(std::find(planArgs.begin(), planArgs.end(), "--quiet"));
  const CliResult binary = RunCli(folder, With(planArgs, {"--size", "grid"}));
  EXPECT_NE(binary.out.find("levels: 2 (binary: white where the phase is positive, else black)\n"), std::string::npos)
      << binary.out << binary.err;
  const CliResult levels = RunCli(folder, With(planArgs, {"--levels", "16", "--size", "grid"}));
  EXPECT_NE(
      levels.out.find("levels: 16 phase levels as 8-bit grays, level m as gray floor(256 m / 16), a gray picture"),
      std::string::npos)
      << levels.out << levels.err;
  const CliResult json = RunCli(folder, With(planArgs, {"--levels", "16", "--size", "grid", "--json"}));
  EXPECT_NE(json.out.find("\"levels\":{\"count\":16,\"gray_map\":null,\"gray\":true,"), std::string::npos) << json.out;
}

// A PNG records its levels, which reconstruct reads; a BMP records none, and
// its grays are refused as a binary hologram's until --levels says them.
TEST_F(CliLevels, AReconstructionReadsTheLevelsThePngRecordsOrTheOptionsGive) {
  // Both files hold the same 16-level plate, so the reconstructions further down can be compared
  // pixel by pixel.
  for (const char* name : {"h.png", "h.bmp"}) {
    ASSERT_EQ(RunCli(folder, With(kScene, {"--levels", "16", "--size", "grid", "--output", name})).status, 0);
  }
  const std::vector<std::string> reconstruct = {"reconstruct", "--distance", "-300", "--quiet"};
  // No grid or focus is passed with the PNG; the run has to succeed on what the file itself
  // records.
  const CliResult png = RunCli(folder, With(reconstruct, {"--hologram", "h.png", "--output", "r.png"}));
  EXPECT_EQ(png.status, 0) << png.err;
  const CliResult said =
      RunCli(folder, {"reconstruct", "--distance", "-300", "--hologram", "h.png", "--output", "said.png", "--json"});
  EXPECT_NE(said.out.find("\"plate\":{\"columns\":21,\"rows\":17,\"levels\":16},\"mean_transmission\":"),
            std::string::npos)
      << said.out;
  // Without --distance and without --quiet, so that the report and the note on where the image
  // focuses can both be checked.
  const CliResult atFocus = RunCli(folder, {"reconstruct", "--hologram", "h.png", "--output", "focus.png"});
  EXPECT_NE(atFocus.out.find(", 16 phase levels, mean subtracted"), std::string::npos) << atFocus.out;
  EXPECT_NE(atFocus.err.find("holds 16 phase levels, the object wave's own phase: its image focuses at z = -300 mm"),
            std::string::npos)
      << atFocus.err;
  std::vector<std::string> bmpArgs = With(reconstruct, {"--hologram", "h.bmp", "--output", "r.bmp"});
  // Relies on the scene being option and value pairs with a lone --quiet last: the bound k + 1 <
  // size stops before it. Input, engine and model are skipped, which leaves the focus, the grid
  // and the pixel size for the BMP run.
  for (std::size_t k = 0; k + 1 < kScene.size(); k += 2) {
    if (kScene[k] == "--input" || kScene[k] == "--engine" || kScene[k] == "--model") continue;
    bmpArgs.push_back(kScene[k]);
    bmpArgs.push_back(kScene[k + 1]);
  }
  const CliResult bmp = RunCli(folder, bmpArgs);
  EXPECT_EQ(bmp.status, 2);
  EXPECT_NE(bmp.err.find("the hologram \"h.bmp\" holds more than two colours on the grid"), std::string::npos)
      << bmp.err;
  EXPECT_NE(bmp.err.find("--levels N"), std::string::npos) << bmp.err;
  // This also ensures that the r.bmp read below comes from the run given --levels 16.
  EXPECT_FALSE(std::filesystem::exists(folder / "r.bmp"));
  const CliResult given = RunCli(folder, With(bmpArgs, {"--levels", "16"}));
  EXPECT_EQ(given.status, 0) << given.err;
  // The same plate, so the same image.
  const Result<Picture> a = ReadPictureFile(folder / "r.png");
  const Result<Picture> b = ReadPictureFile(folder / "r.bmp");
  // Both reads must have succeeded before either picture's value is used.
  ASSERT_TRUE(a.ok() && b.ok());
  for (std::int32_t y = 0; y < a.value.height(); ++y) {
    for (std::int32_t x = 0; x < a.value.width(); ++x) ASSERT_EQ(ColourAt(a.value, x, y), ColourAt(b.value, x, y));
  }
  // Four levels are written as 0, 64, 128 and 192, while the plate's 16 levels are multiples of
  // 16. A gray such as 16, level 1 of 16, belongs to none of the four.
  const CliResult wrong = RunCli(folder, With(bmpArgs, {"--levels", "4"}));
  EXPECT_EQ(wrong.status, 2);
  EXPECT_NE(wrong.err.find("which is no level's of the 4 phase levels"), std::string::npos) << wrong.err;
}

// The shipped example, PNG with its text chunks: --levels 2 changes no byte.
TEST_F(CliLevels, TwoLevelsAreTheShippedExamplesBytes) {
  const std::string examples = std::string(TESSARINE_SOURCE_DIR) + "/examples/";
  // The runs below give no --input, so the set-up has to supply the picture, and both files are
  // copied into the folder.
  for (const char* name : {"letter.bmp", "letter.toml"}) {
    testing::WriteBytes(folder / name, testing::ReadBytes(examples + name));
  }
  ASSERT_EQ(RunCli(folder, {"--setup", "letter.toml", "--output", "a.png", "--quiet"}).status, 0);
  // Differs from the run before only in --levels 2 and the output name, so equal bytes mean that
  // two levels are the default and that stating them is not recorded differently.
  ASSERT_EQ(RunCli(folder, {"--setup", "letter.toml", "--output", "b.png", "--quiet", "--levels", "2"}).status, 0);
  EXPECT_EQ(testing::ReadBytes(folder / "a.png"), testing::ReadBytes(folder / "b.png"));
}

}  // namespace
}  // namespace tessarine

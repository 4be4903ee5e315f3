// tessarine-cli with the pictures people have: PNG output, holograms made
// without a template file (--size), and set-up files (--setup, --save-setup),
// each run as a separate process in a scratch folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

// A 20 x 12 picture with a small ring of black pixels and a stray.
std::vector<std::uint8_t> InputPicture() {
  // The third argument fills the picture with index 1; the loop then sets nine pixels to index 0,
  // eight for the ring and one for the stray at (15, 9).
  testing::BmpDescription layout = testing::OneBitDescription(20, 12, 1);
  // Only the first element is spelled as a pair: the list's element type is deduced from it, and
  // the bare braces after it convert to that type.
  for (const auto& [x, y] : {std::pair{2, 3}, {2, 4}, {3, 2}, {3, 5}, {4, 2}, {4, 5}, {5, 3}, {5, 4}, {15, 9}}) {
    // The pixels lie in one flat vector, a row of 20 after another, so (15, 9) is element 9 * 20 +
    // 15 = 195. The cast makes the multiplication unsigned, like the index.
    layout.pixels[static_cast<std::size_t>(y) * 20 + x] = 0;
  }
  return testing::BuildBmp(layout);
}

// 40 columns x 30 rows of samples; the templates below are 44 x 26, so some
// samples fall outside and some pixels keep the template's colour.
const std::vector<std::string> kRun = {"--focus", "2500",   "--length-wave", "0.00066", "--xmin",  "-1",
                                       "--xmax",  "0",      "--ymin",        "-0.5",    "--ymax",  "0.25",
                                       "--delta", "0.025",  "--size-pixels", "2",       "--input", "in.bmp",
                                       "--model", "pixels", "--quiet"};

// The list is taken by value, so kRun and other shared lists stay as they are. The extra arguments
// only go on the end: an option that is already there would then appear twice, which is why a
// value is changed with Set instead.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The arguments with one option's value changed.
std::vector<std::string> Set(std::vector<std::string> args, const std::string& option, const std::string& value) {
  // Finds the first argument equal to the option's name and takes the one after it as its value.
  const auto at = std::find(args.begin(), args.end(), option);
  // The end test has to come first, because at + 1 may not be formed from the end iterator. An
  // option that is absent is appended with its value, so Set also works as an add.
  if (at == args.end() || at + 1 == args.end()) return With(args, {option, value});
  *(at + 1) = value;
  return args;
}

// Every pixel's colour, row by row from the bottom.
std::vector<Colour> Colours(const Picture& picture) {
  // The result is a flat list of width * height colours and carries neither dimension, so
  // comparing two lists compares their length and order, not the pictures' shapes.
  std::vector<Colour> colours;
  for (std::int32_t y = 0; y < picture.height(); ++y) {
    for (std::int32_t x = 0; x < picture.width(); ++x) colours.push_back(ColourAt(picture, x, y));
  }
  return colours;
}

// EXPECT_TRUE and not ASSERT_TRUE, because gtest's ASSERT macros return without a value and so
// need a void function. After a failed read the test is marked failed but goes on with whatever
// the result's value holds.
Picture Read(const std::string& fileName) {
  Result<Picture> read = ReadPictureFile(fileName);
  EXPECT_TRUE(read.ok()) << read.error;
  // The explicit move is needed: a member of a local object is not moved from implicitly on
  // return, so without it the value would be copied.
  return std::move(read.value);
}

// The size is tested first so that the indexing stays in range. Of the eight signature bytes only
// the first four are compared, and a file holding nothing beyond the eight gives false.
bool StartsWithPngSignature(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() > 8 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G';
}

// The text may hold NULs, since its length comes from the string and not from a terminator. Keep
// it ASCII: where char is signed, a character such as 0xE9 is -23 and would not match the byte
// 233.
bool Contains(const std::vector<std::uint8_t>& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// A name as a TOML basic string (the scratch folders' names need no escapes
// but backslashes and quotes, which are escaped all the same).
std::string TomlQuoted(const std::string& name) {
  std::string out = "\"";
  // Puts a backslash before each quote and backslash, so a\b becomes a\\b between the quotes. Both
  // arms build a std::string so that the conditional has one type. Other characters, control
  // characters among them, pass through unchanged.
  for (const char c : name) out += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
  return out + "\"";
}

// gtest makes a new fixture object for each test, so each test has its own folder member and
// starts with in.bmp written into it. Within one test the runs share that folder, and a later run
// can overwrite or read what an earlier one wrote.
class CliFormats : public ::testing::Test {
 protected:
  // kRun names in.bmp without a folder, so the picture has to lie in the folder where the program
  // runs.
  void SetUp() override { testing::WriteBytes(folder / "in.bmp", InputPicture()); }
  ScratchFolder folder;
};

// For each name the BMP run makes the reference hologram, and the plain and the interlaced PNG are
// then each run with the same options and compared with it. Only the input differs between the
// three runs.
TEST_F(CliFormats, APngPictureMakesTheHologramOfTheSamePictureAsBmp) {
  // Made by ImageMagick (tests/data/png/make-fixtures.sh): each PNG colour
  // type and depth, plain and interlaced, and the same picture as 24-bit BMP.
  const std::string data = std::string(TESSARINE_SOURCE_DIR) + "/tests/data/png/";
  for (const char* name : {"gray1", "gray2", "gray4", "gray8", "gray16", "ga8", "ga16", "rgb8", "rgb16", "rgba8",
                           "rgba16", "palette1", "palette2", "palette4", "palette8"}) {
    SCOPED_TRACE(name);
    // The list ends in --output without a value on purpose: With supplies the file name as the
    // next argument, so nothing else may be appended before it. The grid spans 4 units at a step
    // of 0.125, which makes 32 samples each way.
    const std::vector<std::string> run = {
        "--input", "",  "--size",  "grid",  "--xmin",        "-2", "--xmax",  "2",      "--ymin",  "-2",
        "--ymax",  "2", "--delta", "0.125", "--size-pixels", "1",  "--model", "pixels", "--quiet", "--output"};
    const CliResult bmp = RunCli(folder, With(Set(run, "--input", data + name + ".bmp"), {"from-bmp.bmp"}));
    ASSERT_EQ(bmp.status, 0) << bmp.err;
    for (const std::string& png : {std::string(name) + ".png", std::string(name) + "-interlaced.png"}) {
      const CliResult fromPng = RunCli(folder, With(Set(run, "--input", data + png), {"from-png.bmp"}));
      // Stops here on failure, because from-png.bmp is reused: after a failed run the comparison
      // could read the file left by the run before it.
      ASSERT_EQ(fromPng.status, 0) << fromPng.err;
      // Both holograms are written as BMP, so whole files can be compared byte for byte, headers
      // included.
      EXPECT_EQ(testing::ReadBytes(folder / "from-png.bmp"), testing::ReadBytes(folder / "from-bmp.bmp")) << png;
    }
  }
}

TEST_F(CliFormats, PngAndBmpHologramsHaveTheSamePixelsForEveryTemplateDepth) {
  // The grey palette runs backwards, entry i being 255 - i, so an index cannot be mistaken for a
  // grey level: the fill index 100 used below is grey 155. The 16-colour palette starts with every
  // entry the same dark grey.
  std::vector<testing::Rgb> greys(256), sixteen(16, testing::Rgb{40, 40, 40});
  for (int i = 0; i < 256; ++i)
    greys[i] = {static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(255 - i),
                static_cast<std::uint8_t>(255 - i)};
  // With entries 3 and 11 changed, fourteen entries are still equal. Index 7 and index 0 therefore
  // look alike, and comparing colours alone would not show a changed index.
  sixteen[3] = {0, 0, 0};
  sixteen[11] = {250, 250, 250};
  struct Case {
    const char* name;
    int bits;
    std::vector<testing::Rgb> palette;
    std::uint32_t fill;  // every template pixel: an index, or a 24-bit colour
  };
  const Case cases[] = {
      {"1-bit", 1, {{0, 0, 0}, {255, 255, 255}}, 1},
      {"4-bit", 4, sixteen, 7},
      {"8-bit", 8, greys, 100},
      {"24-bit", 24, {}, 0x00336699},
  };
  // Each case writes its own t.bmp and makes the hologram twice, once per format. The file names
  // are reused from case to case, so the status checks must stay fatal to keep an older file from
  // being compared.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::BmpDescription layout;
    layout.width = 44;
    layout.height = 26;
    layout.bitsPerPixel = c.bits;
    layout.palette = c.palette;
    layout.pixels.assign(44 * 26, c.fill);
    testing::WriteBytes(folder / "t.bmp", testing::BuildBmp(layout));
    const CliResult bmp = RunCli(folder, With(kRun, {"--template", "t.bmp", "--output", "h.bmp"}));
    ASSERT_EQ(bmp.status, 0) << bmp.err;
    // The extension is in capitals, so this run also needs the name to be matched without regard
    // to case.
    const CliResult png = RunCli(folder, With(kRun, {"--template", "t.bmp", "--output", "h.PNG"}));
    ASSERT_EQ(png.status, 0) << png.err;
    // Checked before the pixels, since a BMP written under this name could hold equal pixels too.
    ASSERT_TRUE(StartsWithPngSignature(testing::ReadBytes(folder / "h.PNG"))) << "the name's .PNG asks for PNG";
    const Picture fromBmp = Read(folder / "h.bmp"), fromPng = Read(folder / "h.PNG");
    // The PNG must keep the template's depth; a 1-bit hologram widened to 24 bits would have the
    // same colours and still fail here.
    EXPECT_EQ(fromPng.bitsPerPixel(), c.bits);
    EXPECT_EQ(Colours(fromPng), Colours(fromBmp));
    // The palette and the indices themselves, not only the colours they give.
    ASSERT_EQ(fromPng.palette().size(), fromBmp.palette().size());
    // The fatal size check above keeps both lookups in range. If the palettes are empty, the loop
    // does nothing.
    for (std::size_t i = 0; i < fromPng.palette().size(); ++i) {
      EXPECT_EQ(fromPng.palette()[i].red, fromBmp.palette()[i].red) << i;
      EXPECT_EQ(fromPng.palette()[i].blue, fromBmp.palette()[i].blue) << i;
    }
    // Pixels of more than 8 bits are colours and have no palette index to compare. (43, 25) is the
    // last column of the last row in a 44 x 26 picture.
    if (c.bits <= 8) {
      EXPECT_EQ(fromPng.IndexAt(43, 25), fromBmp.IndexAt(43, 25));
    }
  }
}

TEST_F(CliFormats, TheFormatOptionWinsOverTheName) {
  // kRun gives neither --template nor --size, so the runs fall back on a template named none.bmp
  // in the working folder.
  testing::WriteBytes(folder / "none.bmp", testing::BuildBmp(testing::OneBitDescription(44, 26, 1)));
  // The cases cover a format that contradicts the name, one that fills in for a missing extension,
  // and names alone. No extension gives BMP, and only the last extension counts: e.png.bmp is a
  // BMP.
  const struct {
    const char* output;
    const char* format;  // nullptr: not given
    bool png;
  } cases[] = {{"a.bmp", "png", true},   {"b.png", "bmp", false},       {"c", nullptr, false},
               {"d.png", nullptr, true}, {"e.png.bmp", nullptr, false}, {"f", "png", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> args = With(kRun, {"--output", c.output});
    if (c.format != nullptr) args = With(args, {"--format", c.format});
    const CliResult run = RunCli(folder, args);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::uint8_t> bytes = testing::ReadBytes(folder / c.output);
    EXPECT_EQ(StartsWithPngSignature(bytes), c.png);
    // The file must start with BM exactly when PNG is not expected, so a file that is neither
    // format fails as well.
    EXPECT_EQ(!c.png, bytes.size() > 2 && bytes[0] == 'B' && bytes[1] == 'M');
  }
  // An unknown format is a usage error, status 2, and the message names the option at fault.
  const CliResult gif = RunCli(folder, With(kRun, {"--output", "g.gif", "--format", "gif"}));
  EXPECT_EQ(gif.status, 2);
  EXPECT_NE(gif.err.find("--format"), std::string::npos) << gif.err;
}

TEST_F(CliFormats, APngSaysHowItWasMade) {
  // --beta is not in kRun, so it is added here to have a value of its own to look for in the file.
  const CliResult run = RunCli(folder, With(kRun, {"--size", "44x26", "--output", "h.png", "--beta", "2.5"}));
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::uint8_t> bytes = testing::ReadBytes(folder / "h.png");
  // tEXt chunks: the keyword, a NUL, the text.
  for (const std::string& chunk : {std::string("focus\0002500", 10),
                                   std::string("length-wave\0"
                                               "0.00066",
                                               19),
                                   std::string("beta\0"
                                               "2.5",
                                               8),
                                   std::string("xmin\0-1", 7),
                                   std::string("delta\0"
                                               "0.025",
                                               11),
                                   std::string("size-pixels\0"
                                               "2",
                                               13),
                                   std::string("model\0pixels", 12), std::string("Software\0tessarine ", 19)}) {
    // The lengths are explicit because a plain C string would end at the NUL: focus, NUL and 2500
    // are 5 + 1 + 4 = 10 characters. An octal escape takes at most three digits, so \000 leaves
    // 2500 as text; after the shorter \0 the literal is split to keep the next digit out of the
    // escape. A match shows only how a text begins, as the NUL-led "tessarine " does with more to
    // follow.
    EXPECT_TRUE(Contains(bytes, chunk)) << chunk;
  }
  // Not given on the command line: the built-in value, said to be one.
  const CliResult defaults = RunCli(folder, {"--input", "in.bmp", "--size", "8x8", "--output", "d.png", "--quiet"});
  ASSERT_EQ(defaults.status, 0) << defaults.err;
  // The built-in focus equals the one in kRun, so only the suffix tells the two apart. The length
  // is 5 + 1 + 4 + 11 = 21, counting the space before the bracket.
  EXPECT_TRUE(Contains(testing::ReadBytes(folder / "d.png"), std::string("focus\0002500 (built-in)", 21)));
}

TEST_F(CliFormats, ASizeIsAWhiteOneBitTemplateOfThatSize) {
  // The shipped none.bmp, and a template built here the same way.
  testing::WriteBytes(folder / "white.bmp", testing::BuildBmp(testing::OneBitDescription(44, 26, 1)));
  // This hologram is the reference for the three spellings of the size below, which allow spaces
  // around the x and a capital X.
  const CliResult templated = RunCli(folder, With(kRun, {"--template", "white.bmp", "--output", "t.bmp"}));
  ASSERT_EQ(templated.status, 0) << templated.err;
  for (const char* size : {"44x26", "44 x 26", "44X26"}) {
    SCOPED_TRACE(size);
    const CliResult sized = RunCli(folder, With(kRun, {"--size", size, "--output", "s.bmp"}));
    ASSERT_EQ(sized.status, 0) << sized.err;
    // Equal bytes mean that the headers and palette agree too, not only the pixels.
    EXPECT_EQ(testing::ReadBytes(folder / "s.bmp"), testing::ReadBytes(folder / "t.bmp"));
  }
  const CliResult shipped =
      RunCli(folder,
             With(kRun, {"--template", std::string(TESSARINE_SOURCE_DIR) + "/examples/none.bmp", "--output", "n.bmp"}));
  ASSERT_EQ(shipped.status, 0) << shipped.err;
  const CliResult sized = RunCli(folder, With(kRun, {"--size", "512x512", "--output", "m.bmp"}));
  ASSERT_EQ(sized.status, 0) << sized.err;
  // The sizes must agree for this to hold, so the shipped template has to stay 512 x 512 and
  // white.
  EXPECT_EQ(testing::ReadBytes(folder / "m.bmp"), testing::ReadBytes(folder / "n.bmp"));

  // The grid's own size: 40 x 30 samples, so none falls outside and none is left white.
  const CliResult grid = RunCli(folder, With(kRun, {"--size", "grid", "--output", "g.bmp", "--json"}));
  ASSERT_EQ(grid.status, 0) << grid.err;
  const Picture picture = Read(folder / "g.bmp");
  // The width is the x range over the step, (0 - -1) / 0.025 = 40, and the height is (0.25 - -0.5)
  // / 0.025 = 30. The --size-pixels value of 2 does not enlarge it.
  EXPECT_EQ(picture.width(), 40);
  EXPECT_EQ(picture.height(), 30);
  // 40 * 30 = 1200, so every sample was written. The JSON reaches standard output although kRun
  // includes --quiet.
  EXPECT_NE(grid.out.find("\"samples_written\":1200"), std::string::npos) << grid.out;
}

TEST_F(CliFormats, SizesThatMakeNoPictureAreRefused) {
  // A side must be positive and fit the number type, and the product has a limit as well: 20000 *
  // 20000 = 400000000 is above 268435456. With --xmax equal to --xmin the grid has no columns, and
  // its rows are reported as 0 too. A size and a template together are refused.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {With(kRun, {"--size", "0x10"}), "--size: \"0x10\" is not a size"},
      {With(kRun, {"--size", "10"}), "--size: \"10\" is not a size"},
      {With(kRun, {"--size", "10x-3"}), "is not a size"},
      {With(kRun, {"--size", "x"}), "is not a size"},
      {With(kRun, {"--size", "3000000000x1"}), "is not a size"},
      {With(kRun, {"--size", "20000x20000"}), "the hologram size 20000 x 20000 is more than the 268435456 pixels"},
      {With(Set(kRun, "--xmax", "-1"), {"--size", "grid"}), "the grid's size, 0 columns x 0 rows, has no pixels"},
      {With(kRun, {"--size", "10x10", "--template", "none.bmp"}), "--template"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const CliResult run = RunCli(folder, With(c.args, {"--output", "out.bmp"}));
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // A refusal must come before the output file is created. The folder is shared by the cases, so
    // a file left by one would fail the later ones as well.
    EXPECT_FALSE(std::filesystem::exists(folder / "out.bmp"));
  }
}

TEST_F(CliFormats, AMissingDefaultTemplateSaysHowToDoWithoutOne) {
  // The fixture writes only in.bmp, so the default none.bmp is not there to be found.
  const CliResult run = RunCli(folder, With(kRun, {"--output", "out.bmp"}));
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("template \"none.bmp\""), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("--size WxH"), std::string::npos) << run.err;
  // A template named on purpose is the user's own mistake: no advice.
  const CliResult named = RunCli(folder, With(kRun, {"--template", "mine.bmp", "--output", "out.bmp"}));
  EXPECT_EQ(named.status, 2);
  EXPECT_EQ(named.err.find("--size"), std::string::npos) << named.err;
}

TEST_F(CliFormats, ASetupFileRunsAsTheSameOptionsTyped) {
  // The default template has to exist for every run in this test, since neither kRun nor the
  // set-up file names one.
  testing::WriteBytes(folder / "none.bmp", testing::BuildBmp(testing::OneBitDescription(44, 26, 1)));
  const CliResult typed = RunCli(folder, With(kRun, {"--output", "typed.bmp"}));
  ASSERT_EQ(typed.status, 0) << typed.err;
  // Bare numbers and strings, as a person writes them.
  const std::string setup =
      "focus = 2500\nlength-wave = 0.00066\nxmin = -1\nxmax = \"0\"\nymin = -0.5\nymax = 0.25\n"
      "delta = 0.025\nsize-pixels = \"2\"\ninput = \"in.bmp\"\nmodel = \"pixels\"\n";
  testing::WriteBytes(folder / "scene.toml", std::vector<std::uint8_t>(setup.begin(), setup.end()));
  const CliResult fromFile = RunCli(folder, {"--setup", "scene.toml", "--output", "file.bmp", "--quiet"});
  ASSERT_EQ(fromFile.status, 0) << fromFile.err;
  // xmax and size-pixels are quoted in the file and the other numbers are bare; equal output shows
  // that both forms are read as the same values.
  EXPECT_EQ(testing::ReadBytes(folder / "file.bmp"), testing::ReadBytes(folder / "typed.bmp"));

  // The command line wins over the file.
  const CliResult other = RunCli(folder, With(Set(kRun, "--delta", "0.03"), {"--output", "other.bmp"}));
  ASSERT_EQ(other.status, 0) << other.err;
  const CliResult wins =
      RunCli(folder, {"--setup", "scene.toml", "--delta", "0.03", "--output", "wins.bmp", "--quiet"});
  ASSERT_EQ(wins.status, 0) << wins.err;
  EXPECT_EQ(testing::ReadBytes(folder / "wins.bmp"), testing::ReadBytes(folder / "other.bmp"));

  // --save-setup writes what a run would use; read back, it runs the same.
  const CliResult saved = RunCli(folder, {"--setup", "scene.toml", "--beta", "2.5", "--save-setup", "saved.toml"});
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_NE(saved.out.find("saved.toml"), std::string::npos) << saved.out;
  const CliResult typedBeta = RunCli(folder, With(kRun, {"--output", "beta.bmp", "--beta", "2.5"}));
  ASSERT_EQ(typedBeta.status, 0) << typedBeta.err;
  const CliResult again = RunCli(folder, {"--setup", "saved.toml", "--output", "again.bmp", "--quiet"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(testing::ReadBytes(folder / "again.bmp"), testing::ReadBytes(folder / "beta.bmp"));
}

TEST_F(CliFormats, ASetupFileNamesNoOutputAndItsMistakesAreNamed) {
  // The cases are a key that a set-up may not hold, a number form that is refused with its line,
  // an unknown key, and a key without a value.
  const struct {
    const char* document;
    const char* message;
  } cases[] = {
      {"output = \"h.bmp\"\n", "output"},
      {"focus = 1e3\n", "line 1"},
      {"colour = \"red\"\n", "colour"},
      {"focus = \n", "scene.toml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    // strlen leaves out the terminating NUL, which would otherwise become part of the TOML text.
    testing::WriteBytes(folder / "scene.toml", std::vector<std::uint8_t>(c.document, c.document + strlen(c.document)));
    const CliResult run = RunCli(folder, With(kRun, {"--setup", "scene.toml", "--output", "out.bmp"}));
    EXPECT_EQ(run.status, 2);
    // none.bmp is absent here too, so status 2 alone would not show that the set-up was refused;
    // the message has to name the option and the file.
    EXPECT_NE(run.err.find("--setup: \"scene.toml\""), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(folder / "out.bmp"));
  }
  const CliResult missing = RunCli(folder, With(kRun, {"--setup", "nowhere.toml", "--output", "out.bmp"}));
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("nowhere.toml"), std::string::npos) << missing.err;
}

TEST_F(CliFormats, ASetupThatWouldNotOpenAsSavedIsNotSaved) {
  // A Latin-1 name is a valid file name but no TOML file can hold it.
  const CliResult run = RunCli(folder, {"--input", "h\xe9lium.bmp", "--save-setup", "s.toml"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("--save-setup: \"s.toml\""), std::string::npos) << run.err;
  // The name is checked before anything is left on disk, so a refused save creates no file.
  EXPECT_FALSE(std::filesystem::exists(folder / "s.toml"));
}

TEST_F(CliFormats, TheShippedSetupFileMakesTheExampleHologram) {
  const std::string examples = std::string(TESSARINE_SOURCE_DIR) + "/examples/";
  // The values typed here have to be kept equal to those in letter.toml, or the two holograms
  // differ. The range of 12.8 at a step of 0.025 gives 512 samples each way, the size of the
  // shipped template.
  const CliResult typed = RunCli(folder, {"--focus",       "2500",
                                          "--length-wave", "0.00066",
                                          "--beta",        "3",
                                          "--xmin",        "-6.4",
                                          "--xmax",        "6.4",
                                          "--ymin",        "-6.4",
                                          "--ymax",        "6.4",
                                          "--delta",       "0.025",
                                          "--size-pixels", "4",
                                          "--model",       "pixels",
                                          "--input",       examples + "letter.bmp",
                                          "--template",    examples + "none.bmp",
                                          "--output",      "typed.bmp",
                                          "--quiet"});
  ASSERT_EQ(typed.status, 0) << typed.err;
  // The set-up's names are read from its own folder, so it runs from here.
  const CliResult fromFile = RunCli(folder, {"--setup", examples + "letter.toml", "--output", "file.bmp", "--quiet"});
  ASSERT_EQ(fromFile.status, 0) << fromFile.err;
  EXPECT_EQ(testing::ReadBytes(folder / "file.bmp"), testing::ReadBytes(folder / "typed.bmp"));
}

// A set-up file's own names (input, template) are read from the set-up file's
// folder, so that a folder with a set-up and its pictures runs from anywhere;
// names on the command line stay the working folder's.
class CliSetupNames : public CliFormats {
 protected:
  // The base SetUp must be called by hand, since this one overrides it and the tests also need
  // in.bmp in the working folder. pic.bmp and t.bmp exist only in nc-work, so a set-up naming them
  // bare works only if its own folder is used.
  void SetUp() override {
    CliFormats::SetUp();
    std::filesystem::create_directory(folder / "nc-work");
    testing::WriteBytes(folder / "nc-work/pic.bmp", InputPicture());
    testing::WriteBytes(folder / "nc-work/t.bmp", testing::BuildBmp(testing::OneBitDescription(44, 26, 1)));
  }
  // kRun's numbers as a set-up file, with these names.
  void WriteSetup(const std::string& name, const std::string& names) const {
    const std::string text =
        "focus = 2500\nlength-wave = 0.00066\nxmin = -1\nxmax = 0\nymin = -0.5\nymax = 0.25\n"
        "delta = 0.025\nsize-pixels = 2\nmodel = \"pixels\"\n" +
        names;
    testing::WriteBytes(folder / name, std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  // Makes the reference hologram from typed options and returns its bytes. Each call overwrites
  // typed.bmp, but bytes returned earlier are kept by the caller. This fixture has no none.bmp, so
  // more must give a --template or a --size.
  std::vector<std::uint8_t> Typed(const std::string& input, const std::vector<std::string>& more = {}) const {
    const CliResult typed = RunCli(folder, With(With(Set(kRun, "--input", input), {"--output", "typed.bmp"}), more));
    EXPECT_EQ(typed.status, 0) << typed.err;
    return testing::ReadBytes(folder / "typed.bmp");
  }
};

TEST_F(CliSetupNames, AreReadFromTheSetupFilesFolder) {
  WriteSetup("nc-work/scene.toml", "input = \"pic.bmp\"\ntemplate = \"t.bmp\"\n");
  // The same two files as in the set-up, but typed names start from the working folder and so need
  // the nc-work/ prefix.
  const std::vector<std::uint8_t> typed = Typed("nc-work/pic.bmp", {"--template", "nc-work/t.bmp"});
  const CliResult run = RunCli(folder, {"--setup", "nc-work/scene.toml", "--output", "file.bmp", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(testing::ReadBytes(folder / "file.bmp"), typed);

  // An absolute name stays as it is; a name on the command line is the
  // working folder's, whatever the set-up says.
  WriteSetup("nc-work/absolute.toml", "input = " + TomlQuoted(folder / "in.bmp") + "\nsize = \"44x26\"\n");
  const std::vector<std::uint8_t> typedHere = Typed("in.bmp", {"--size", "44x26"});
  const CliResult absolute = RunCli(folder, {"--setup", "nc-work/absolute.toml", "--output", "abs.bmp", "--quiet"});
  ASSERT_EQ(absolute.status, 0) << absolute.err;
  EXPECT_EQ(testing::ReadBytes(folder / "abs.bmp"), typedHere);
  // Both names in scene.toml are overridden here. Were the typed ones read from the set-up's
  // folder, they would become nc-work/in.bmp and nc-work/nc-work/t.bmp, which do not exist.
  const CliResult given = RunCli(folder,
                                 {"--setup", "nc-work/scene.toml", "--input", "in.bmp", "--template", "nc-work/t.bmp",
                                  "--output", "given.bmp", "--quiet"});
  ASSERT_EQ(given.status, 0) << given.err;
  EXPECT_EQ(testing::ReadBytes(folder / "given.bmp"), Typed("in.bmp", {"--template", "nc-work/t.bmp"}));

  // Messages name the file that was looked for.
  WriteSetup("nc-work/gone.toml", "input = \"gone.bmp\"\nsize = \"grid\"\n");
  const CliResult gone = RunCli(folder, {"--setup", "nc-work/gone.toml", "--output", "gone.bmp"});
  EXPECT_EQ(gone.status, 2);
  // gone.bmp is in neither folder, so this is the plain message for a file that cannot be opened,
  // with the set-up's folder joined to the name. A name that the working folder does have gets the
  // longer message tested below.
  EXPECT_NE(gone.err.find("input \"nc-work/gone.bmp\": cannot be opened"), std::string::npos) << gone.err;
}

TEST_F(CliSetupNames, RefusesANameFoundOnlyInTheWorkingFolder) {
  // in.bmp lies in the working folder, not beside the set-up: under the old
  // rule it was this picture, under the new one no picture; neither is used.
  for (const std::string key : {"input", "template"}) {
    // For the template case the input is one that does exist, so the template is the only name
    // that can be refused.
    WriteSetup("nc-work/old.toml",
               key == "input" ? "input = \"in.bmp\"\n" : "input = \"pic.bmp\"\ntemplate = \"in.bmp\"\n");
    const CliResult run = RunCli(folder, {"--setup", "nc-work/old.toml", "--output", "old.bmp"});
    EXPECT_EQ(run.status, 2) << key;
    // The message gives the set-up file, the key and the joined path, and the next check wants it
    // to mention the file of that name in the working folder.
    EXPECT_NE(run.err.find("--setup: \"nc-work/old.toml\": key \"" + key + "\": \"nc-work/in.bmp\" does not exist"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("\"in.bmp\" in the working folder"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(folder / "old.bmp"));
  }
}

TEST_F(CliSetupNames, ASavedSetupNamesTheSameFilesFromAnywhere) {
  WriteSetup("nc-work/scene.toml", "input = \"pic.bmp\"\ntemplate = \"t.bmp\"\n");
  // saved and nc-work are siblings, so a name written into saved/again.toml has to climb one
  // level: pic.bmp becomes ../nc-work/pic.bmp.
  std::filesystem::create_directory(folder / "saved");
  const CliResult saved =
      RunCli(folder, {"--setup", "nc-work/scene.toml", "--beta", "2.5", "--save-setup", "saved/again.toml"});
  ASSERT_EQ(saved.status, 0) << saved.err;
  const std::vector<std::uint8_t> text = testing::ReadBytes(folder / "saved/again.toml");
  EXPECT_TRUE(Contains(text, "input = \"../nc-work/pic.bmp\"\n")) << std::string(text.begin(), text.end());
  EXPECT_TRUE(Contains(text, "template = \"../nc-work/t.bmp\"\n")) << std::string(text.begin(), text.end());
  // A name given on the command line is saved relative to the set-up too.
  const CliResult typedName =
      RunCli(folder, {"--setup", "nc-work/scene.toml", "--input", "in.bmp", "--save-setup", "saved/typed.toml"});
  ASSERT_EQ(typedName.status, 0) << typedName.err;
  // in.bmp was typed relative to the working folder, which is the parent of saved, hence
  // ../in.bmp.
  EXPECT_TRUE(Contains(testing::ReadBytes(folder / "saved/typed.toml"), "input = \"../in.bmp\"\n"));

  // Read back from another working folder, the saved set-up makes the same file.
  const std::vector<std::uint8_t> typed = Typed("nc-work/pic.bmp", {"--template", "nc-work/t.bmp", "--beta", "2.5"});
  std::filesystem::create_directories(folder / "far/away");
  // The program starts two levels down, where neither the typed names nor the saved ones would
  // resolve. Only the set-up is given by its full path; the output name is relative and so lands
  // in far/away.
  const CliResult again = testing::RunCliAfter(
      "cd far/away", folder, {"--setup", folder / "saved/again.toml", "--output", "again.bmp", "--quiet"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(testing::ReadBytes(folder / "far/away/again.bmp"), typed);
}

}  // namespace
}  // namespace tessarine

// What the front ends show of a reconstruction: gray levels, the picture's
// orientation, the window, the object points that fall outside it, the file
// read back and refused, and the shipped example's letter, which must read
// as itself.

#include "app/reconstruction_image.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/process_command.h"
#include "app/setup_file.h"
#include "synthesis/engine/synthesis_engine.h"
#include "synthesis/picture_file.h"
#include "synthesis/png/png_codec.h"
#include "synthesis/quoted.h"
#include "tests/bmp_fixture.h"

namespace tessarine {
namespace {

using testing::ScratchFolder;

// A 2 x 2 image with the given intensities, row 0 first.
Reconstruction Image2x2(std::vector<double> intensity) {
  Reconstruction image;
  image.size = 2;
  image.pitch = 1.0;
  image.intensity = std::move(intensity);
  return image;
}

struct MappingCase {
  const char* name;
  DisplayOptions display;
  std::vector<double> intensity;
  std::vector<std::uint8_t> levels;
};

class Mapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(Mapping, GivesTheGrayLevels) {
  const MappingCase& c = GetParam();
  EXPECT_EQ(GrayLevels(Image2x2(c.intensity), c.display), c.levels);
}

// By hand: a quarter of the maximum is 63.75 linear, half the amplitude 127.5
// (rounded up to 128), a hundredth a tenth of it (25.5, 26); a tenth is -10 dB, two thirds of the way up a 30 dB
// range (170), a thousandth -30 dB, black.
INSTANTIATE_TEST_SUITE_P(
    Levels, Mapping,
    ::testing::Values(
        MappingCase{"linear", {DisplayMapping::kLinear, 30.0}, {0.0, 1.0, 4.0, 2.0}, {0, 64, 255, 128}},
        MappingCase{"sqrt", {DisplayMapping::kSqrt, 30.0}, {0.0, 1.0, 4.0, 0.04}, {0, 128, 255, 26}},
        MappingCase{"log_30", {DisplayMapping::kLog, 30.0}, {0.0, 0.1, 1.0, 0.001}, {0, 170, 255, 0}},
        MappingCase{
            "log_60_keeps_a_thousandth", {DisplayMapping::kLog, 60.0}, {1e-7, 0.1, 1.0, 0.001}, {0, 213, 255, 128}},
        MappingCase{"an_image_of_zeros_is_black", {DisplayMapping::kLog, 30.0}, {0.0, 0.0, 0.0, 0.0}, {0, 0, 0, 0}},
        MappingCase{"scaled_by_its_own_maximum",
                    {DisplayMapping::kLinear, 30.0},
                    {1e-300, 2e-300, 4e-300, 0.0},
                    {64, 128, 255, 0}}),
    [](const ::testing::TestParamInfo<MappingCase>& paramInfo) { return std::string(paramInfo.param.name); });

TEST(GrayPicture, ShowsTheLatticesFirstRowOnTop) {
  const Picture picture = GrayPicture(Image2x2({4.0, 0.0, 0.0, 1.0}), {DisplayMapping::kLinear, 30.0});
  ASSERT_EQ(picture.bitsPerPixel(), 8);
  ASSERT_EQ(picture.palette().size(), 256u);
  EXPECT_EQ(ColourAt(picture, 0, 1), MakeColour(255, 255, 255));  // top row, as pictures keep y = 0 at the bottom
  EXPECT_EQ(ColourAt(picture, 1, 1), MakeColour(0, 0, 0));
  EXPECT_EQ(ColourAt(picture, 1, 0), MakeColour(64, 64, 64));
}

TEST(Window, RunsFromTheFirstPixelsOuterEdgeToTheLastOnes) {
  ReconstructionLattice lattice;
  lattice.size = 4;
  lattice.pitch = 0.5;
  lattice.originX = -1.0;  // pixel centres -1, -0.5, 0, 0.5
  lattice.originY = -1.0;
  const ReconstructionWindow w = WindowOf(lattice);
  EXPECT_DOUBLE_EQ(w.left, -1.25);
  EXPECT_DOUBLE_EQ(w.right, 0.75);
  EXPECT_DOUBLE_EQ(w.top, -1.25);
  EXPECT_DOUBLE_EQ(w.bottom, 0.75);

  // Inside, on the left edge, and past each of the far edges (which belong to
  // the next period).
  const std::vector<ObjectPosition> in = {{0.0, 0.0}, {-1.25, 0.7}};
  EXPECT_FALSE(WindowWarning(in, lattice).has_value());
  const std::vector<ObjectPosition> out = {{0.0, 0.0}, {0.75, 0.0}, {0.0, 0.75}, {-2.0, 0.0}};
  const std::optional<std::string> warning = WindowWarning(out, lattice);
  ASSERT_TRUE(warning.has_value());
  EXPECT_NE(warning->find("3 of the 4 object points lie outside"), std::string::npos) << *warning;
  EXPECT_NE(warning->find("x from -1.25 to 0.75 mm"), std::string::npos) << *warning;
  EXPECT_NE(warning->find("modulo 2 mm"), std::string::npos) << *warning;
}

TEST(ObjectPositions, AreWhereTheModelsPutThePoints) {
  ObjectMask mask;
  mask.maskWidth = 10;
  mask.maskHeight = 10;
  for (const auto& [i, j] : {std::pair{8, 2}, {0, 0}, {2, 2}, {3, 0}}) mask.at(i, j) = 1;
  SynthesisParameters setup;
  setup.sizePixels = 4.0;
  std::vector<ObjectPosition> points = ObjectPositions(mask, SynthesisMode::Pixels, setup);
  ASSERT_EQ(points.size(), 4u);
  const auto has = [&](double x, double y) {
    return std::any_of(points.begin(), points.end(), [&](const ObjectPosition& p) { return p.x == x && p.y == y; });
  };
  EXPECT_TRUE(has(2.0, 0.5));
  EXPECT_TRUE(has(0.75, 0.0));
  // Squares: (0, 0) and (2, 2) share the block at 0 mm and count once.
  points = ObjectPositions(mask, SynthesisMode::Rectangle, setup);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_TRUE(has(0.0, 0.0));
  EXPECT_TRUE(has(1.0, 0.0));
  EXPECT_TRUE(has(2.0, 0.0));
}

// The object's window: the points' extent and a tenth of it each side, at
// least kMinimumObjectWindow (1 mm) a side about the extent's centre.
struct ObjectWindowCase {
  const char* name;
  std::vector<ObjectPosition> points;
  std::optional<ImageWindow> expected;
};

class ObjectWindowOf : public ::testing::TestWithParam<ObjectWindowCase> {};

TEST_P(ObjectWindowOf, IsTheExtentWithItsMargin) {
  const ObjectWindowCase& c = GetParam();
  const std::optional<ImageWindow> window = ObjectWindow(c.points);
  ASSERT_EQ(window.has_value(), c.expected.has_value());
  if (!window) return;
  EXPECT_DOUBLE_EQ(window->x0, c.expected->x0);
  EXPECT_DOUBLE_EQ(window->x1, c.expected->x1);
  EXPECT_DOUBLE_EQ(window->y0, c.expected->y0);
  EXPECT_DOUBLE_EQ(window->y1, c.expected->y1);
}

INSTANTIATE_TEST_SUITE_P(
    Points, ObjectWindowOf,
    ::testing::Values(ObjectWindowCase{"none", {}, std::nullopt},
                      ObjectWindowCase{"none_finite", {{std::nan(""), 1.0}}, std::nullopt},
                      ObjectWindowCase{"one_point", {{2.0, -3.0}}, ImageWindow{1.5, 2.5, -3.5, -2.5}},
                      ObjectWindowCase{"a_row", {{0.0, 1.0}, {10.0, 1.0}}, ImageWindow{-1.0, 11.0, 0.5, 1.5}},
                      ObjectWindowCase{
                          "a_rectangle", {{1.0, 2.0}, {6.0, 4.0}, {3.0, 12.0}}, ImageWindow{0.5, 6.5, 1.0, 13.0}}),
    [](const ::testing::TestParamInfo<ObjectWindowCase>& paramInfo) { return std::string(paramInfo.param.name); });

// The window's four numbers, as --window takes them.
TEST(ReadWindowText, TakesFourNumbersAndNamesWhatIsWrong) {
  const Result<ImageWindow> read = ReadWindowText(" -1.5,2, 0.25 ,3", "--window");
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(read.value.x0, -1.5);
  EXPECT_EQ(read.value.x1, 2.0);
  EXPECT_EQ(read.value.y0, 0.25);
  EXPECT_EQ(read.value.y1, 3.0);
  const std::string four = " is not a window: it takes four numbers, x0,x1,y0,y1 in mm, or the word object";
  EXPECT_EQ(ReadWindowText("1,2,3", "--window").error, "--window: \"1,2,3\"" + four);
  EXPECT_EQ(ReadWindowText("1,2,3,4,5", "--window").error, "--window: \"1,2,3,4,5\"" + four);
  EXPECT_FALSE(ReadWindowText("1,2,x,4", "--window").ok());
}

// Only an object of some extent in the whole window is worth the suggestion.
TEST(SmallObjectWarning, SuggestsTheObjectsWindowBelowATenthOfTheWidth) {
  ReconstructionLattice lattice;
  lattice.size = 100;
  lattice.pitch = 1.0;  // 100 mm wide
  const std::vector<ObjectPosition> small = {{0.0, 0.0}, {9.5, 2.0}};
  EXPECT_EQ(SmallObjectWarning(small, lattice, "--window object").value_or(""),
            "the object spans 9.5 mm of the reconstruction's 100 mm window (less than 10%): --window object shows it "
            "enlarged");
  const std::vector<ObjectPosition> tenth = {{0.0, 0.0}, {0.0, 10.0}};
  EXPECT_FALSE(SmallObjectWarning(tenth, lattice, "--window object"));
  const std::vector<ObjectPosition> point = {{3.0, 3.0}};
  EXPECT_FALSE(SmallObjectWarning(point, lattice, "--window object"));
  lattice.windowed = true;
  EXPECT_FALSE(SmallObjectWarning(small, lattice, "--window object"));
}

TEST(ReconstructHologramFile, RefusesNamingWhatIsWrong) {
  ScratchFolder folder;
  SynthesisParameters setup;  // 10 x 10 samples
  Picture plate(10, 10, 1);
  plate.palette()[1] = PaletteEntry{255, 255, 255, 0};
  plate.SetIndexAt(3, 3, 1);
  ASSERT_TRUE(WritePictureFile(plate, folder / "h.bmp", ImageFormat::kBmp).ok());

  struct Case {
    const char* name;
    std::string file;
    double range;
    std::optional<double> distance;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"missing file", folder / "none.bmp", 30.0, std::nullopt, "hologram \""},
      {"not a picture", folder / "h.bmp.txt", 30.0, std::nullopt, "neither"},
      {"log range 0", folder / "h.bmp", 0.0, std::nullopt, "the display range 0 dB"},
      {"log range above the doubles'", folder / "h.bmp", 400.0, std::nullopt, "the display range 400 dB"},
      {"z = 0", folder / "h.bmp", 30.0, 0.0, "--distance = 0"},
  };
  testing::WriteBytes(folder / "h.bmp.txt", {'h', 'e', 'l', 'l', 'o'});
  for (const Case& c : cases) {
    FileReconstructionRequest request;
    request.hologramFileName = c.file;
    request.setup = setup;
    request.options.names = ReconstructionNamesFor(FieldNaming::kOption);
    request.options.distance = c.distance;
    request.display = {DisplayMapping::kLog, c.range};
    const Result<FileReconstruction> image = ReconstructHologramFile(request);
    ASSERT_FALSE(image.ok()) << c.name;
    EXPECT_NE(image.error.find(c.expected), std::string::npos) << c.name << ": " << image.error;
  }
}

// A 10 x 10 plate, the built-in set-up's grid, from its rows of samples (1
// white, 0 black), top row first, as a 1-bit picture.
Picture Plate(const std::vector<std::string>& rows, std::int32_t width = 10) {
  Picture plate(width, static_cast<std::int32_t>(rows.size()), 1);
  plate.palette()[1] = PaletteEntry{255, 255, 255, 0};
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::int32_t x = 0; x < width; ++x) {
      plate.SetIndexAt(x, static_cast<std::int32_t>(rows.size() - 1 - r), rows[r][static_cast<std::size_t>(x)] == '1');
    }
  }
  return plate;
}

std::vector<std::string> Rows(std::string row, std::size_t count = 10) { return std::vector<std::string>(count, row); }

// A plate of one colour has nothing to diffract: its image is blank (all zeros
// with the mean subtracted, shown black), which a user would take for a fault
// of the reconstruction unless told.
TEST(ReconstructHologramFile, WarnsOfAPlateOfOneColour) {
  ScratchFolder folder;
  const std::string allWhite =
      "its samples are all white (the 10 x 10 on the grid), so its reconstruction holds no image, only the "
      "undiffracted light, which is subtracted by default";
  const std::string allBlack =
      "its samples are all black (the 10 x 10 on the grid), so its reconstruction holds no image, only the "
      "undiffracted light, which is subtracted by default";
  std::vector<std::string> oneWhite = Rows("0000000000");
  oneWhite[6] = "0001000000";
  std::vector<std::string> oneBlack = Rows("1111111111");
  oneBlack[0] = "1111111110";
  std::vector<std::string> beyondTheGrid = Rows("000000000011", 12);
  beyondTheGrid[0] = beyondTheGrid[1] = "111111111111";  // the top rows, 11 and 12 from the bottom
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    bool subtractMean;
    const char* warning;  // nullptr: none of the kind
  };
  const std::vector<Case> cases = {
      {"all white", Rows("1111111111"), true, allWhite.c_str()},
      {"all black", Rows("0000000000"), true, allBlack.c_str()},
      {"all white, the mean kept", Rows("1111111111"), false, allWhite.c_str()},
      // The plate is what the grid reads: the picture's eleventh and twelfth
      // columns and rows lie beyond it.
      {"all black on the grid, white beyond it", beyondTheGrid, true, allBlack.c_str()},
      {"one white sample", oneWhite, true, nullptr},
      {"one black sample", oneBlack, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = folder / "h.bmp";
    const auto width = static_cast<std::int32_t>(c.rows[0].size());
    ASSERT_TRUE(WritePictureFile(Plate(c.rows, width), file, ImageFormat::kBmp).ok());
    FileReconstructionRequest request;
    request.hologramFileName = file;
    request.options.subtractMean = c.subtractMean;
    const Result<FileReconstruction> image = ReconstructHologramFile(request);
    ASSERT_TRUE(image.ok()) << image.error;
    const std::vector<std::string>& warnings = image.value.warnings;
    const auto blank = std::find_if(warnings.begin(), warnings.end(), [](const std::string& w) {
      return w.find("so its reconstruction holds no image") != std::string::npos;
    });
    if (c.warning == nullptr) {
      EXPECT_EQ(blank, warnings.end()) << *blank;
      continue;
    }
    ASSERT_NE(blank, warnings.end());
    EXPECT_EQ(*blank, "the hologram \"" + file + "\": " + c.warning);
  }
}

// ---------------------------------------------------------------------------
// The hologram's name in the PNG's text chunk: as messages show it, whatever
// bytes it holds, and always a text its chunk type allows.

// Whether `text` is one that a chunk of `type` may hold: tEXt Latin-1, iTXt
// well-formed UTF-8, and in both no control character but the line feed (C0,
// DEL and C1: bytes 0x80 to 0x9F in Latin-1, U+0080 to U+009F in UTF-8).
bool ValidText(int type, const std::string& text) {
  if (type == SPNG_ITXT && !IsWellFormedUtf8(text)) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') continue;
    if (c < 0x20 || c == 0x7F) return false;
    if (type == SPNG_TEXT && c >= 0x80 && c <= 0x9F) return false;
    if (type == SPNG_ITXT && c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      return false;
    }
  }
  return true;
}

// The image's pixels are the reconstruction's samples, `pitch` apart: a PNG
// says so in its pHYs chunk, as libspng reads it back; a BMP's resolution
// stays 0.
TEST(WriteReconstructionImage, APngRecordsThePitch) {
  ScratchFolder folder;
  const std::string file = folder / "h.bmp";
  ASSERT_TRUE(WritePictureFile(Plate(Rows("0001000000")), file, ImageFormat::kBmp).ok());
  FileReconstructionRequest request;
  request.hologramFileName = file;
  const Result<FileReconstruction> image = ReconstructHologramFile(request);
  ASSERT_TRUE(image.ok()) << image.error;
  ASSERT_EQ(WriteReconstructionImage(image.value, request, folder / "r.png", ImageFormat::kPng).error, "");
  const std::vector<std::uint8_t> png = testing::ReadBytes(folder / "r.png");
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  ASSERT_EQ(spng_set_png_buffer(ctx.get(), png.data(), png.size()), 0);
  ASSERT_EQ(spng_decode_chunks(ctx.get()), 0);
  spng_phys phys{};
  ASSERT_EQ(spng_get_phys(ctx.get(), &phys), 0) << "no pHYs chunk";
  const double pitch = image.value.reconstruction.pitch;
  const auto perMetre = static_cast<std::uint32_t>(std::lround(1000.0 / pitch));
  EXPECT_EQ(phys.ppu_x, perMetre) << pitch;
  EXPECT_EQ(phys.ppu_y, perMetre);
  EXPECT_EQ(phys.unit_specifier, 1);

  ASSERT_EQ(WriteReconstructionImage(image.value, request, folder / "r.bmp", ImageFormat::kBmp).error, "");
  const std::vector<std::uint8_t> bmp = testing::ReadBytes(folder / "r.bmp");
  ASSERT_GE(bmp.size(), 46u);
  EXPECT_EQ(std::vector<std::uint8_t>(bmp.begin() + 38, bmp.begin() + 46), std::vector<std::uint8_t>(8, 0));
}

struct NameCase {
  const char* name;
  std::string file;  // the hologram's name in the folder
  std::string shown;  // what the text chunk holds after the folder
  int type;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class HologramNameInText : public ::testing::TestWithParam<NameCase> {};

TEST_P(HologramNameInText, IsEscapedAsMessagesShowIt) {
  const NameCase& c = GetParam();
  ScratchFolder folder;
  const std::string file = folder / c.file;
  ASSERT_TRUE(WritePictureFile(Plate(Rows("0001000000")), file, ImageFormat::kBmp).ok());
  FileReconstructionRequest request;
  request.hologramFileName = file;
  const Result<FileReconstruction> image = ReconstructHologramFile(request);
  ASSERT_TRUE(image.ok()) << image.error;
  const std::string out = folder / "r.png";
  ASSERT_EQ(WriteReconstructionImage(image.value, request, out, ImageFormat::kPng).error, "");

  const std::vector<std::uint8_t> png = testing::ReadBytes(out);
  ASSERT_TRUE(DecodePng(png, "r.png").ok());
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  ASSERT_EQ(spng_set_png_buffer(ctx.get(), png.data(), png.size()), 0);
  ASSERT_EQ(spng_decode_chunks(ctx.get()), 0);
  std::uint32_t count = 0;
  ASSERT_EQ(spng_get_text(ctx.get(), nullptr, &count), 0);
  std::vector<spng_text> texts(count);
  ASSERT_EQ(spng_get_text(ctx.get(), texts.data(), &count), 0);
  int found = 0;
  for (const spng_text& t : texts) {
    const std::string text(t.text, t.length);
    EXPECT_TRUE(ValidText(t.type, text)) << t.keyword << ": " << text;
    if (std::string(t.keyword) != "hologram") continue;
    ++found;
    EXPECT_EQ(t.type, c.type);
    EXPECT_EQ(text, "\"" + folder.path().string() + "/" + c.shown + "\"");
  }
  EXPECT_EQ(found, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Names, HologramNameInText,
    ::testing::Values(NameCase{"plain_ascii", "h.bmp", "h.bmp", SPNG_TEXT},
                      NameCase{"escape", "red\x1b[31m.bmp", "red\\x1b[31m.bmp", SPNG_TEXT},
                      NameCase{"byte_ff_not_utf8", "h\xFF.bmp", "h\\xff.bmp", SPNG_TEXT},
                      NameCase{"line_feed", "two\nlines.bmp", "two\\x0alines.bmp", SPNG_TEXT},
                      NameCase{"tab", "a\tb.bmp", "a\\x09b.bmp", SPNG_TEXT},
                      NameCase{"quote_and_backslash", "say \"hi\"\\.bmp", "say \\\"hi\\\"\\\\.bmp", SPNG_TEXT},
                      NameCase{"utf8_e_acute", "caf\xC3\xA9.bmp", "caf\xC3\xA9.bmp", SPNG_ITXT},
                      // U+0085 (NEL) is well-formed UTF-8, and a control character.
                      NameCase{"utf8_c1_control", "nel\xC2\x85.bmp", "nel\\xc2\\x85.bmp", SPNG_TEXT},
                      NameCase{"utf8_and_an_escape", "\xC3\xA9\x1b.bmp", "\xC3\xA9\\x1b.bmp", SPNG_ITXT}),
    [](const ::testing::TestParamInfo<NameCase>& paramInfo) { return std::string(paramInfo.param.name); });

// ---------------------------------------------------------------------------
// The shipped example: the letter F of letter.bmp, 24 x 24 pixels at 4 per
// mm, as a 512 x 512 point-source hologram with the focus 2500 mm.

struct Letter {
  SynthesisParameters setup;
  ObjectMask mask;
};

Letter ExampleLetter() {
  const std::string examples = std::string(TESSARINE_SOURCE_DIR) + "/examples/";
  Letter letter;
  const Result<Setup> file = ReadSetupFile(examples + "letter.toml");
  EXPECT_TRUE(file.ok()) << file.error;
  const Result<SynthesisParameters> setup = ReadParameterTexts(file.value.texts, FieldNaming::kOption);
  EXPECT_TRUE(setup.ok()) << setup.error;
  letter.setup = setup.value;
  Result<Picture> picture = ReadPictureFile(examples + "letter.bmp", kInputPictureLimits, PictureRole::kInput);
  EXPECT_TRUE(picture.ok()) << picture.error;
  NullSurface none;
  EXPECT_TRUE(ScanInputPicture(picture.value, none, letter.mask, "letter.bmp").ok());
  return letter;
}

// The image at the object's own pitch: cell (i, j) is the mean intensity
// over the lattice pixels whose centres lie in the 0.25 mm square of picture
// pixel (i, j), centred on the point's position (i / 4, j / 4) mm.
std::vector<double> AtObjectPitch(const Reconstruction& r, const Letter& letter) {
  const double cell = 1.0 / letter.setup.sizePixels;
  std::vector<double> cells;
  for (std::int32_t j = 0; j < letter.mask.maskHeight; ++j) {
    for (std::int32_t i = 0; i < letter.mask.maskWidth; ++i) {
      double sum = 0.0;
      int count = 0;
      for (std::int32_t n = 0; n < r.size; ++n) {
        const double y = r.originY + n * r.pitch;
        if (std::abs(y - j * cell) > cell / 2) continue;
        for (std::int32_t m = 0; m < r.size; ++m) {
          const double x = r.originX + m * r.pitch;
          if (std::abs(x - i * cell) > cell / 2) continue;
          sum += r.intensity[static_cast<std::size_t>(n) * r.size + m];
          ++count;
        }
      }
      cells.push_back(count > 0 ? sum / count : 0.0);
    }
  }
  return cells;
}

// The normalised cross-correlation of two images of the same size: 1 for
// images equal up to brightness and offset, about 0 for unrelated ones.
double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
  const auto mean = [](const std::vector<double>& v) {
    double s = 0.0;
    for (const double x : v) s += x;
    return s / static_cast<double>(v.size());
  };
  const double ma = mean(a), mb = mean(b);
  double ab = 0.0, aa = 0.0, bb = 0.0;
  for (std::size_t n = 0; n < a.size(); ++n) {
    ab += (a[n] - ma) * (b[n] - mb);
    aa += (a[n] - ma) * (a[n] - ma);
    bb += (b[n] - mb) * (b[n] - mb);
  }
  return ab / std::sqrt(aa * bb);
}

// 1 where the picture has an object point, row by row from the top; `flipRows`
// turns it upside down, `flipColumns` left to right.
std::vector<double> MaskImage(const Letter& letter, bool flipRows, bool flipColumns) {
  std::vector<double> cells;
  for (std::int32_t j = 0; j < letter.mask.maskHeight; ++j) {
    for (std::int32_t i = 0; i < letter.mask.maskWidth; ++i) {
      const std::int32_t row = flipRows ? letter.mask.maskHeight - 1 - j : j;
      const std::int32_t column = flipColumns ? letter.mask.maskWidth - 1 - i : i;
      cells.push_back(letter.mask.at(column, row) != 0 ? 1.0 : 0.0);
    }
  }
  return cells;
}

// The example's hologram, reconstructed at the focus, correlates with its
// letter at the letter's place: measured 0.79. No real reconstruction reaches
// 1: each point's spot carries speckle (the twin's and the higher orders'
// light adds to it with random phase), so the letter's cells vary in
// brightness. The threshold, 0.6, is what separates it from images that are
// wrong in the ways a reconstruction can be: the same image against the letter
// upside down (rows read in the wrong order) measured 0.45 and mirrored left
// to right 0.34 (the F's stem and bars overlap their mirror images in part), and
// the image at half the focus, a blur over the letter's place, 0.39.
TEST(ExampleLetter, ReconstructsRecognisably) {
  const Letter letter = ExampleLetter();
  ASSERT_EQ(letter.mask.maskWidth, 24);
  ScratchFolder folder;
  RunOptions run;
  run.parameters = letter.setup;
  run.blankSize = HologramSize{.grid = false, .width = 512, .height = 512};
  run.outputFileName = folder / "letter.png";
  run.outputFormat = ImageFormat::kPng;
  NullSurface none;
  const RunSummary summary = SynthesizePixels(run, letter.mask, none);
  ASSERT_TRUE(summary.ok()) << summary.error;

  FileReconstructionRequest request;
  request.hologramFileName = run.outputFileName;
  request.setup = letter.setup;
  request.objects = ObjectPositions(letter.mask, SynthesisMode::Pixels, letter.setup);
  const Result<FileReconstruction> focused = ReconstructHologramFile(request);
  ASSERT_TRUE(focused.ok()) << focused.error;
  EXPECT_TRUE(focused.value.warnings.empty());
  const std::vector<double> image = AtObjectPitch(focused.value.reconstruction, letter);
  constexpr double kThreshold = 0.6;
  const double correlation = Correlation(image, MaskImage(letter, false, false));
  const double upsideDown = Correlation(image, MaskImage(letter, true, false));
  const double mirrored = Correlation(image, MaskImage(letter, false, true));
  EXPECT_GT(correlation, kThreshold);
  EXPECT_LT(upsideDown, kThreshold);
  EXPECT_LT(mirrored, kThreshold);

  request.options.distance = letter.setup.focus / 2;
  const Result<FileReconstruction> blurred = ReconstructHologramFile(request);
  ASSERT_TRUE(blurred.ok()) << blurred.error;
  const double outOfFocus =
      Correlation(AtObjectPitch(blurred.value.reconstruction, letter), MaskImage(letter, false, false));
  EXPECT_LT(outOfFocus, kThreshold);
  std::printf("correlation at the focus %.3f; upside down %.3f, mirrored %.3f, at half the focus %.3f\n", correlation,
              upsideDown, mirrored, outOfFocus);
}

}  // namespace
}  // namespace tessarine

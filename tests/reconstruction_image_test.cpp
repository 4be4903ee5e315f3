// What the front ends show of a reconstruction: gray levels, the picture's
// orientation, the window, the object points that fall outside it, the file
// read back and refused, and the shipped example's letter, which must read
// as itself.

#include "ui/reconstruction_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "synthesis/engine/synthesis_engine.h"
#include "synthesis/picture_file.h"
#include "tests/bmp_fixture.h"
#include "ui/process_command.h"
#include "ui/setup_file.h"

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
        MappingCase{"log_60_keeps_a_thousandth", {DisplayMapping::kLog, 60.0}, {1e-7, 0.1, 1.0, 0.001}, {0, 213, 255, 128}},
        MappingCase{"an_image_of_zeros_is_black", {DisplayMapping::kLog, 30.0}, {0.0, 0.0, 0.0, 0.0}, {0, 0, 0, 0}},
        MappingCase{"scaled_by_its_own_maximum", {DisplayMapping::kLinear, 30.0}, {1e-300, 2e-300, 4e-300, 0.0},
                    {64, 128, 255, 0}}),
    [](const ::testing::TestParamInfo<MappingCase>& info) { return std::string(info.param.name); });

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
    ReconstructionRequest request;
    request.hologramFileName = c.file;
    request.setup = setup;
    request.options.names = ReconstructionNamesFor(FieldNaming::kOption);
    request.options.distance = c.distance;
    request.display = {DisplayMapping::kLog, c.range};
    const Result<ReconstructionImage> image = ReconstructHologramFile(request);
    ASSERT_FALSE(image.ok()) << c.name;
    EXPECT_NE(image.error.find(c.expected), std::string::npos) << c.name << ": " << image.error;
  }
}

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
  const Result<SynthesisParameters> setup = ReadSetupTexts(file.value.texts, FieldNaming::kOption);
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
  run.constants = ComputeDerivedConstants(letter.setup);
  run.blankSize = HologramSize{.grid = false, .width = 512, .height = 512};
  run.outputFileName = folder / "letter.png";
  run.outputFormat = ImageFormat::kPng;
  NullSurface none;
  const RunSummary summary = SynthesizePixels(run, letter.mask, none);
  ASSERT_TRUE(summary.ok()) << summary.error;

  ReconstructionRequest request;
  request.hologramFileName = run.outputFileName;
  request.setup = letter.setup;
  request.objects = ObjectPositions(letter.mask, SynthesisMode::Pixels, letter.setup);
  const Result<ReconstructionImage> focused = ReconstructHologramFile(request);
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
  const Result<ReconstructionImage> blurred = ReconstructHologramFile(request);
  ASSERT_TRUE(blurred.ok()) << blurred.error;
  const double outOfFocus =
      Correlation(AtObjectPitch(blurred.value.reconstruction, letter), MaskImage(letter, false, false));
  EXPECT_LT(outOfFocus, kThreshold);
  std::printf("correlation at the focus %.3f; upside down %.3f, mirrored %.3f, at half the focus %.3f\n",
              correlation, upsideDown, mirrored, outOfFocus);
}

}  // namespace
}  // namespace tessarine

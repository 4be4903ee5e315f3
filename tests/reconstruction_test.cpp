// The reconstruction as optics sees it: holograms made by the program's own
// runs focus their object points where the models put them, the transform
// gives the Fresnel sum itself, the plate is what the grid and the picture
// share, and every refusal names its value.

#include "synthesis/reconstruct/reconstruction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "synthesis/engine/synthesis_engine.h"
#include "synthesis/object_mask.h"
#include "synthesis/picture_file.h"
#include "synthesis/usable_cpus.h"
#include "tests/bmp_fixture.h"

namespace tessarine {
namespace {

using testing::ScratchFolder;

enum class Model { kPixels, kRectangles };

struct Cell {
  std::int32_t i, j;  // column from the left, row from the top of the input picture
};

// A hologram as the program makes it: a run of the model over the object
// points of `cells`, on a blank raster of the grid's size, written to a file
// and read back.
Picture MakeHologram(Model model, const SynthesisParameters& setup, const std::vector<Cell>& cells) {
  ScratchFolder folder;
  ObjectMask mask;
  for (const Cell& cell : cells) {
    mask.at(cell.i, cell.j) = 1;
    mask.maskWidth = std::max(mask.maskWidth, cell.i + 1);
    mask.maskHeight = std::max(mask.maskHeight, cell.j + 1);
  }
  RunOptions run;
  run.parameters = setup;
  run.blankSize = HologramSize{.grid = true};
  run.outputFileName = folder / "hologram.bmp";
  NullSurface surface;
  const RunSummary summary =
      model == Model::kPixels ? SynthesizePixels(run, mask, surface) : SynthesizeRectangles(run, mask, surface);
  EXPECT_TRUE(summary.ok()) << summary.error;
  Result<Picture> read = ReadPictureFile(run.outputFileName);
  EXPECT_TRUE(read.ok()) << read.error;
  return std::move(read.value);
}

// A 1-bit picture, palette [black, white], white where white(c, r) says
// (c from the left, r from the bottom, as samples are addressed).
Picture PlatePicture(std::int32_t width, std::int32_t height, const std::function<bool(int, int)>& white) {
  Picture picture(width, height, 1);
  picture.palette()[1] = PaletteEntry{255, 255, 255, 0};
  for (std::int32_t r = 0; r < height; ++r) {
    for (std::int32_t c = 0; c < width; ++c) picture.SetIndexAt(c, r, white(c, r) ? 1 : 0);
  }
  return picture;
}

// A grid of exactly `columns` x `rows` samples delta apart from (x0, y0):
// the last sample sits half a step below the end.
SynthesisParameters Grid(double x0, double y0, double delta, int columns, int rows) {
  SynthesisParameters setup;
  setup.xMin = x0;
  setup.yMin = y0;
  setup.delta = delta;
  setup.xMax = x0 + (columns - 0.5) * delta;
  setup.yMax = y0 + (rows - 0.5) * delta;
  return setup;
}

struct Pixel {
  std::int32_t m, n;  // column and row of the image
};

Pixel Brightest(const Reconstruction& image) {
  const auto at = std::max_element(image.intensity.begin(), image.intensity.end()) - image.intensity.begin();
  return {static_cast<std::int32_t>(at % image.size), static_cast<std::int32_t>(at / image.size)};
}

double Mean(const std::vector<double>& values) {
  double sum = 0.0;
  for (const double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

// ---------------------------------------------------------------------------
// Object points focus where the models put them.

// F = 1000 mm, lambda = 0.00066 mm, delta = 0.02 mm: the window is lambda F /
// delta = 33 mm wide and a plate of 256 samples (5.12 mm) makes a spot of
// about lambda F / 5.12 mm = 0.13 mm, two pixels of the default lattice. Every
// object lies within 12.2 mm of the axis, where the Fresnel form's shift
// u^3 / (2 F^2) is below 0.001 mm, a sixtieth of a pixel.
struct PointCase {
  const char* name;
  Model model;
  double plateStart;  // xMin = yMin, mm
  double sizePixels;
  Cell cell;
  std::int32_t size;  // 0: the default
  double objectX, objectY;  // mm, from the model's description
};

class ObjectPoint : public ::testing::TestWithParam<PointCase> {};

TEST_P(ObjectPoint, FocusesWithinOnePixelOfItsPosition) {
  const PointCase& c = GetParam();
  SynthesisParameters setup = Grid(c.plateStart, c.plateStart, 0.02, 256, 256);
  setup.focus = 1000.0;
  setup.lengthWave = 0.00066;
  setup.sizePixels = c.sizePixels;
  const Picture hologram = MakeHologram(c.model, setup, {c.cell});
  ReconstructionOptions options;
  options.size = c.size;
  const Result<Reconstruction> image = Reconstruct(hologram, setup, options);
  ASSERT_TRUE(image.ok()) << image.error;
  const Reconstruction& r = image.value;
  EXPECT_EQ(r.plateColumns, 256);
  EXPECT_EQ(r.plateRows, 256);
  if (c.size != 0) {
    EXPECT_EQ(r.size, c.size);
  }
  const Pixel peak = Brightest(r);
  const double x = r.originX + peak.m * r.pitch, y = r.originY + peak.n * r.pitch;
  EXPECT_LE(std::abs(x - c.objectX), r.pitch) << "peak at x = " << x << " mm, pitch " << r.pitch;
  EXPECT_LE(std::abs(y - c.objectY), r.pitch) << "peak at y = " << y << " mm, pitch " << r.pitch;
  // A focused spot: about (2/pi)^2 N^2 against a mean of N (Parseval), N the
  // 65536 samples, so far above a thousand times the mean.
  EXPECT_GT(r.intensity[static_cast<std::size_t>(peak.n) * r.size + peak.m], 1000.0 * Mean(r.intensity));
}

// Rectangles: a square of side 0.05 mm, far below the spot, so it images as a
// point. Its field changes sign across the square's own lines x = xo and
// y = yo, which would split the spot, so the plate [0.6, 5.72) mm lies beside
// each object in both x and y.
INSTANTIATE_TEST_SUITE_P(
    Models, ObjectPoint,
    ::testing::Values(PointCase{"pixels_on_axis", Model::kPixels, -2.56, 2.0, {0, 0}, 0, 0.0, 0.0},
                      PointCase{"pixels_3_1", Model::kPixels, -2.56, 2.0, {6, 2}, 0, 3.0, 1.0},
                      PointCase{"pixels_1_5", Model::kPixels, -2.56, 2.0, {2, 10}, 0, 1.0, 5.0},
                      PointCase{"pixels_6_4_padded_1024", Model::kPixels, -2.56, 2.0, {12, 8}, 1024, 6.0, 4.0},
                      PointCase{"pixels_10_7_odd_625", Model::kPixels, -2.56, 2.0, {20, 14}, 625, 10.0, 7.0},
                      PointCase{
                          "pixels_3_1_quarter_mm_padded_1536", Model::kPixels, -2.56, 4.0, {13, 5}, 1536, 3.25, 1.25},
                      PointCase{"rectangles_on_axis", Model::kRectangles, 0.6, 0.05, {1, 2}, 0, 0.0, 0.0},
                      PointCase{"rectangles_7_0", Model::kRectangles, 0.6, 0.05, {22, 1}, 0, 7.0, 0.0},
                      PointCase{"rectangles_0_8_padded_1024", Model::kRectangles, 0.6, 0.05, {0, 25}, 1024, 0.0, 8.0},
                      PointCase{"rectangles_8_7_odd_675", Model::kRectangles, 0.6, 0.05, {24, 23}, 675, 8.0, 7.0}),
    [](const ::testing::TestParamInfo<PointCase>& paramInfo) { return std::string(paramInfo.param.name); });

// The point-source hologram records exp(i k d), a wave diverging from the
// object; t holds it and its conjugate, which converges. At z = F the
// conjugate focuses (the real image); at z = -F, in front of the plate, the
// wave itself does (the virtual image, the twin), at the same (xo, yo).
TEST(Reconstruction, NegativeDistanceFocusesTheTwinAtTheObject) {
  SynthesisParameters setup = Grid(-2.56, -2.56, 0.02, 256, 256);
  setup.focus = 1000.0;
  setup.lengthWave = 0.00066;
  setup.sizePixels = 2.0;
  const Picture hologram = MakeHologram(Model::kPixels, setup, {{8, 4}});  // (4, 2) mm
  ReconstructionOptions options;
  options.distance = -1000.0;
  const Result<Reconstruction> image = Reconstruct(hologram, setup, options);
  ASSERT_TRUE(image.ok()) << image.error;
  const Reconstruction& r = image.value;
  EXPECT_EQ(r.distance, -1000.0);
  const Pixel peak = Brightest(r);
  EXPECT_LE(std::abs(r.originX + peak.m * r.pitch - 4.0), r.pitch);
  EXPECT_LE(std::abs(r.originY + peak.n * r.pitch - 2.0), r.pitch);
}

// The real image is sharpest at z = F. Away from it the plate's edge is out of
// phase by pi N, N = (L / 2)^2 / lambda |1/F - 1/z| Fresnel zones of defocus
// (L = 5.12 mm): less than one zone within 5 % of F, where the peak drops
// little, and 2 to 2.5 zones at 0.8 F and 1.25 F, where it is a tenth or less.
TEST(Reconstruction, SharpestAtTheFocus) {
  SynthesisParameters setup = Grid(-2.56, -2.56, 0.02, 256, 256);
  setup.focus = 1000.0;
  setup.lengthWave = 0.00066;
  setup.sizePixels = 2.0;
  const Picture hologram = MakeHologram(Model::kPixels, setup, {{4, 6}});
  const auto peak = [&](double z) {
    ReconstructionOptions options;
    options.distance = z;
    const Result<Reconstruction> image = Reconstruct(hologram, setup, options);
    EXPECT_TRUE(image.ok()) << image.error;
    return *std::max_element(image.value.intensity.begin(), image.value.intensity.end());
  };
  const double atFocus = peak(1000.0);
  for (const double z : {500.0, 800.0, 900.0, 950.0, 980.0, 1020.0, 1050.0, 1100.0, 1250.0, 2000.0}) {
    EXPECT_GT(atFocus, peak(z)) << "z = " << z;
  }
  EXPECT_GT(atFocus, 10.0 * peak(800.0));
  EXPECT_GT(atFocus, 10.0 * peak(1250.0));
}

// The image reads like the input picture: three black pixels in an L, two
// along the top and one below the left one, come out as two spots in one
// upper row and one spot below the left one, through the whole chain (the
// scan of a picture file, the run, the reconstruction).
TEST(Reconstruction, TopOfThePictureIsTopOfTheImage) {
  ScratchFolder folder;
  Picture input(40, 40, 24);
  for (std::int32_t y = 0; y < 40; ++y) {
    for (std::int32_t x = 0; x < 40; ++x) SetColourAt(input, x, y, kWhite);
  }
  // Picture rows are addressed from the bottom: the top row is y = 39.
  const std::int32_t top = 39 - 4, low = 39 - 30, left = 4, right = 30;
  SetColourAt(input, left, top, kBlack);
  SetColourAt(input, right, top, kBlack);
  SetColourAt(input, left, low, kBlack);
  ObjectMask mask;
  NullSurface surface;
  ASSERT_TRUE(ScanInputPicture(input, surface, mask, "input.bmp").ok());

  SynthesisParameters setup = Grid(-2.56, -2.56, 0.02, 256, 256);
  setup.focus = 1000.0;
  setup.lengthWave = 0.00066;
  setup.sizePixels = 4.0;  // the pixels at (1, 1), (7.5, 1) and (1, 7.5) mm
  RunOptions run;
  run.parameters = setup;
  run.blankSize = HologramSize{.grid = true};
  run.outputFileName = folder / "hologram.bmp";
  ASSERT_TRUE(SynthesizePixels(run, mask, surface).ok());
  const Result<Picture> hologram = ReadPictureFile(run.outputFileName);
  ASSERT_TRUE(hologram.ok()) << hologram.error;
  const Result<Reconstruction> image = Reconstruct(hologram.value, setup);
  ASSERT_TRUE(image.ok()) << image.error;

  // The three brightest spots, each the maximum left after blotting out the
  // ones before it (a spot is a few pixels; the points are 100 apart).
  std::vector<double> intensity = image.value.intensity;
  const std::int32_t m = image.value.size;
  std::vector<Pixel> spots;
  for (int k = 0; k < 3; ++k) {
    const auto at = std::max_element(intensity.begin(), intensity.end()) - intensity.begin();
    const Pixel spot{static_cast<std::int32_t>(at % m), static_cast<std::int32_t>(at / m)};
    spots.push_back(spot);
    for (std::int32_t n = std::max(0, spot.n - 10); n < std::min(m, spot.n + 11); ++n) {
      for (std::int32_t c = std::max(0, spot.m - 10); c < std::min(m, spot.m + 11); ++c) {
        intensity[static_cast<std::size_t>(n) * m + c] = 0.0;
      }
    }
  }
  std::sort(spots.begin(), spots.end(), [](Pixel a, Pixel b) { return a.n < b.n || (a.n == b.n && a.m < b.m); });
  // The upper two share a row within a pixel; the lone lower one sits under the left.
  const Pixel a = spots[0].m < spots[1].m ? spots[0] : spots[1];
  const Pixel b = spots[0].m < spots[1].m ? spots[1] : spots[0];
  const Pixel c = spots[2];
  EXPECT_LE(std::abs(a.n - b.n), 1);
  EXPECT_GT(c.n, a.n + 50) << "the pixel low in the picture is low in the image";
  EXPECT_LE(std::abs(c.m - a.m), 1);
  EXPECT_GT(b.m, a.m + 50) << "the pixel right in the picture is right in the image";
}

// ---------------------------------------------------------------------------
// The transform is the Fresnel sum.

// U(X, Y) = sum t exp(i k ((X - x)^2 + (Y - y)^2) / (2 z)), written out, at
// the grid's own coordinates (repeated addition) and the lattice's points.
std::vector<std::complex<double>> FresnelSum(const Picture& plate, const SynthesisParameters& setup, double z,
                                             const ReconstructionLattice& lattice, bool subtractMean) {
  std::vector<double> xs, ys, t;
  for (double x = setup.xMin; x < setup.xMax && static_cast<std::int64_t>(xs.size()) < lattice.plateColumns;
       x = x + setup.delta) {
    xs.push_back(x);
  }
  for (double y = setup.yMin; y < setup.yMax && static_cast<std::int64_t>(ys.size()) < lattice.plateRows;
       y = y + setup.delta) {
    ys.push_back(y);
  }
  double sum = 0.0;
  for (std::size_t r = 0; r < ys.size(); ++r) {
    for (std::size_t c = 0; c < xs.size(); ++c) {
      t.push_back(ColourAt(plate, static_cast<int>(c), static_cast<int>(r)) == kWhite ? 1.0 : -1.0);
      sum += t.back();
    }
  }
  const double mean = subtractMean ? sum / static_cast<double>(t.size()) : 0.0;
  const double k = 2.0 * std::numbers::pi / setup.lengthWave;
  std::vector<std::complex<double>> u;
  for (std::int32_t n = 0; n < lattice.size; ++n) {
    const double Y = lattice.originY + n * lattice.pitch;
    for (std::int32_t m = 0; m < lattice.size; ++m) {
      const double X = lattice.originX + m * lattice.pitch;
      std::complex<double> field = 0.0;
      for (std::size_t r = 0; r < ys.size(); ++r) {
        for (std::size_t c = 0; c < xs.size(); ++c) {
          const double phase = k * ((X - xs[c]) * (X - xs[c]) + (Y - ys[r]) * (Y - ys[r])) / (2.0 * z);
          field += (t[r * xs.size() + c] - mean) * std::exp(std::complex<double>(0.0, phase));
        }
      }
      u.push_back(field);
    }
  }
  return u;
}

double LargestDifference(const std::vector<std::complex<double>>& a, const std::vector<std::complex<double>>& b) {
  double largest = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(a[i] - b[i]));
  return largest;
}

double LargestMagnitude(const std::vector<std::complex<double>>& a) {
  double largest = 0.0;
  for (const std::complex<double>& v : a) largest = std::max(largest, std::abs(v));
  return largest;
}

struct FieldCase {
  const char* name;
  double distance;
  std::int32_t size;
  bool subtractMean;
};

class FresnelField : public ::testing::TestWithParam<FieldCase> {};

// 8 x 8 samples from (1.3, -0.7) mm, 0.25 mm apart, lambda 0.5 mm: phases
// stay below 150 rad, so the sum's own rounding is far below 1e-12.
TEST_P(FresnelField, TransformEqualsTheSumWrittenOut) {
  const FieldCase& c = GetParam();
  SynthesisParameters setup = Grid(1.3, -0.7, 0.25, 8, 8);
  setup.lengthWave = 0.5;
  const Picture plate = PlatePicture(8, 8, [](int col, int row) { return (col * 7 + row * 3 + col * row) % 5 < 2; });
  ReconstructionOptions options;
  options.distance = c.distance;
  options.size = c.size;
  options.subtractMean = c.subtractMean;
  const Result<ReconstructedField> field = ReconstructField(plate, setup, options);
  ASSERT_TRUE(field.ok()) << field.error;
  ASSERT_EQ(field.value.plateColumns, 8);
  ASSERT_EQ(field.value.plateRows, 8);
  ASSERT_EQ(field.value.size, c.size);
  const std::vector<std::complex<double>> expected = FresnelSum(plate, setup, c.distance, field.value, c.subtractMean);
  EXPECT_LE(LargestDifference(field.value.field, expected), 1e-12 * LargestMagnitude(expected));
  // |U|^2 is the same field's.
  const Result<Reconstruction> image = Reconstruct(plate, setup, options);
  ASSERT_TRUE(image.ok()) << image.error;
  double largest = 0.0, peak = 0.0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    largest = std::max(largest, std::abs(image.value.intensity[i] - std::norm(expected[i])));
    peak = std::max(peak, std::norm(expected[i]));
  }
  EXPECT_LE(largest, 1e-12 * peak);
}

INSTANTIATE_TEST_SUITE_P(
    SmallPlates, FresnelField,
    ::testing::Values(FieldCase{"ahead_16", 10.0, 16, true}, FieldCase{"ahead_16_with_mean", 10.0, 16, false},
                      FieldCase{"behind_16", -10.0, 16, true}, FieldCase{"ahead_odd_17", 7.0, 17, true},
                      FieldCase{"behind_odd_9_with_mean", -12.5, 9, false}),
    [](const ::testing::TestParamInfo<FieldCase>& paramInfo) { return std::string(paramInfo.param.name); });

// The library's own term-by-term sum is the same oracle: it agrees with the
// transform on a plate cut by the picture in x and by the grid in y.
TEST(Reconstruction, DirectSumAgreesWithTheTransform) {
  SynthesisParameters setup = Grid(-3.1, 0.45, 0.3, 30, 20);
  setup.lengthWave = 0.4;
  const Picture plate = PlatePicture(24, 25, [](int col, int row) { return (col * col + 3 * row) % 7 < 3; });
  ReconstructionOptions options;
  options.distance = 7.5;
  options.size = 45;
  const Result<ReconstructedField> transformed = ReconstructField(plate, setup, options);
  const Result<ReconstructedField> summed = ReconstructFieldDirectly(plate, setup, options);
  ASSERT_TRUE(transformed.ok()) << transformed.error;
  ASSERT_TRUE(summed.ok()) << summed.error;
  EXPECT_EQ(summed.value.plateColumns, 24);
  EXPECT_EQ(summed.value.plateRows, 20);
  EXPECT_EQ(summed.value.meanTransmission, transformed.value.meanTransmission);
  EXPECT_LE(LargestDifference(transformed.value.field, summed.value.field),
            1e-12 * LargestMagnitude(summed.value.field));
}

// A chosen window, by the scaled transform: M points centred on the window at
// its larger side / M, and the field there the Fresnel sum written out. 32 x
// 32 samples of 0.025 mm from (-0.4, -0.3) mm, lambda 0.00066 mm: at 500 mm
// the whole window is 13.2 mm wide and the windows below a few mm of it,
// phases below 200 rad.
struct WindowCase {
  const char* name;
  double distance;
  std::int32_t size;
  ImageWindow window;
  bool subtractMean;
};

class WindowedField : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowedField, IsTheFresnelSumOnTheWindowsLattice) {
  const WindowCase& c = GetParam();
  const SynthesisParameters setup = Grid(-0.4, -0.3, 0.025, 32, 32);
  const Picture plate =
      PlatePicture(32, 32, [](int col, int row) { return (col * 5 + row * 11 + col * row * 3) % 7 < 3; });
  ReconstructionOptions options;
  options.distance = c.distance;
  options.size = c.size;
  options.subtractMean = c.subtractMean;
  options.window = c.window;
  const Result<ReconstructedField> field = ReconstructField(plate, setup, options);
  ASSERT_TRUE(field.ok()) << field.error;
  const ReconstructedField& f = field.value;
  EXPECT_TRUE(f.windowed);
  ASSERT_EQ(f.size, c.size);
  // Square pixels: the larger side fills the M pixels, both sides centred.
  const double side = std::max(c.window.x1 - c.window.x0, c.window.y1 - c.window.y0);
  EXPECT_NEAR(f.pitch * c.size, side, 1e-12);
  EXPECT_NEAR(f.originX - 0.5 * f.pitch + 0.5 * side, 0.5 * (c.window.x0 + c.window.x1), 1e-12);
  EXPECT_NEAR(f.originY - 0.5 * f.pitch + 0.5 * side, 0.5 * (c.window.y0 + c.window.y1), 1e-12);
  const std::vector<std::complex<double>> expected = FresnelSum(plate, setup, c.distance, f, c.subtractMean);
  EXPECT_LE(LargestDifference(f.field, expected), 1e-10 * LargestMagnitude(expected));

  const Result<Reconstruction> image = Reconstruct(plate, setup, options);
  ASSERT_TRUE(image.ok()) << image.error;
  EXPECT_EQ(image.value.pitch, f.pitch);
  EXPECT_EQ(image.value.originX, f.originX);
  double largest = 0.0, peak = 0.0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    largest = std::max(largest, std::abs(image.value.intensity[i] - std::norm(expected[i])));
    peak = std::max(peak, std::norm(expected[i]));
  }
  EXPECT_LE(largest, 1e-9 * peak);
  // The library's own direct sum takes the same lattice.
  const Result<ReconstructedField> summed = ReconstructFieldDirectly(plate, setup, options);
  ASSERT_TRUE(summed.ok()) << summed.error;
  EXPECT_LE(LargestDifference(summed.value.field, expected), 1e-12 * LargestMagnitude(expected));
}

INSTANTIATE_TEST_SUITE_P(
    SmallPlates, WindowedField,
    ::testing::Values(WindowCase{"square_on_the_axis", 500.0, 16, {-1.5, 1.5, -1.5, 1.5}, true},
                      WindowCase{"wide_off_the_axis", 500.0, 16, {-0.5, 3.5, 1.0, 2.0}, true},
                      WindowCase{"tall_with_the_mean", 500.0, 16, {0.2, 0.9, -2.0, 1.0}, false},
                      WindowCase{"in_front_odd_size", -400.0, 15, {-2.5, 0.5, -1.0, 1.25}, true},
                      WindowCase{"wider_than_the_whole_window", 500.0, 32, {-10.0, 10.0, -9.0, 9.0}, true},
                      WindowCase{"a_hundredth_of_it", 500.0, 16, {0.3, 0.43, 0.3, 0.43}, true}),
    [](const ::testing::TestParamInfo<WindowCase>& paramInfo) { return std::string(paramInfo.param.name); });

// A real plate's field in front of it is the conjugate of the field behind:
// U(-z) = conj(U(z)), so the two images agree sample for sample, in the whole
// window and in a chosen one.
TEST(Reconstruction, InFrontOfARealPlateIsTheImageBehindIt) {
  const SynthesisParameters setup = Grid(-0.4, -0.3, 0.025, 32, 32);
  const Picture plate = PlatePicture(32, 32, [](int col, int row) { return (col * 3 + row * row) % 5 < 2; });
  for (const std::optional<ImageWindow> window :
       {std::optional<ImageWindow>(), std::optional(ImageWindow{-1, 2, 0, 1})}) {
    ReconstructionOptions behind, inFront;
    behind.distance = 500.0;
    inFront.distance = -500.0;
    behind.window = inFront.window = window;
    const Result<Reconstruction> b = Reconstruct(plate, setup, behind);
    const Result<Reconstruction> f = Reconstruct(plate, setup, inFront);
    ASSERT_TRUE(b.ok() && f.ok()) << b.error << f.error;
    ASSERT_EQ(b.value.originX, f.value.originX);
    ASSERT_EQ(b.value.pitch, f.value.pitch);
    double largest = 0.0, peak = 0.0;
    for (std::size_t i = 0; i < b.value.intensity.size(); ++i) {
      largest = std::max(largest, std::abs(b.value.intensity[i] - f.value.intensity[i]));
      peak = std::max(peak, b.value.intensity[i]);
    }
    EXPECT_LE(largest, 1e-12 * peak) << window.has_value();
  }
}

// The window: M points at the pitch that makes the transform's phases 2 pi / M
// a step, lambda |z| / (M delta) apart, so lambda |z| / delta wide, with the
// axis on lattice point floor(M / 2).
TEST(Reconstruction, TheWindowIsLambdaZOverDeltaWideAndCentredOnTheAxis) {
  SynthesisParameters setup = Grid(0.5, 0.25, 0.125, 8, 4);
  setup.lengthWave = 0.001;
  const Picture plate = PlatePicture(8, 4, [](int col, int) { return col % 2 == 0; });
  for (const auto& [z, size] : {std::pair{400.0, 16}, std::pair{-250.0, 16}, std::pair{800.0, 25}}) {
    ReconstructionOptions options;
    options.distance = z;
    options.size = size;
    const Result<Reconstruction> image = Reconstruct(plate, setup, options);
    ASSERT_TRUE(image.ok()) << image.error;
    const Reconstruction& r = image.value;
    EXPECT_NEAR(r.pitch * size, 0.001 * std::abs(z) / 0.125, 1e-13) << z;
    EXPECT_EQ(r.originX, r.originY);
    EXPECT_NEAR(r.originX + (size / 2) * r.pitch, 0.0, 1e-13) << z;
    EXPECT_EQ(r.intensity.size(), static_cast<std::size_t>(size) * size);
  }
}

// ---------------------------------------------------------------------------
// The plate.

// An all-white plate is a clear aperture: its mean is all of it. Subtracted,
// nothing is left; kept, the plate's footprint shows: inside the geometric
// shadow U is about (1 / delta^2) times the Fresnel integral i lambda z of
// an unbounded aperture, and far outside the shadow almost nothing arrives.
TEST(Reconstruction, MeanSubtractionRemovesTheFootprint) {
  // 512 x 512 samples of 1/128 mm, all exact, from (-2, -2): a 4 mm square.
  // lambda z = 0.33 mm^2: a Fresnel number of 48, and lambda z / delta^2 = 5407.
  SynthesisParameters setup = Grid(-2.0, -2.0, 1.0 / 128.0, 512, 512);
  setup.lengthWave = 0.00066;
  setup.focus = 500.0;
  // The picture is larger than the grid and black beyond it: those pixels are
  // no part of the plate.
  const Picture plate = PlatePicture(600, 560, [](int col, int row) { return col < 512 && row < 512; });
  ReconstructionOptions options;
  options.size = 1024;
  const Result<Reconstruction> subtracted = Reconstruct(plate, setup, options);
  ASSERT_TRUE(subtracted.ok()) << subtracted.error;
  EXPECT_EQ(subtracted.value.plateColumns, 512);
  EXPECT_EQ(subtracted.value.plateRows, 512);
  EXPECT_EQ(subtracted.value.meanTransmission, 1.0);
  EXPECT_EQ(*std::max_element(subtracted.value.intensity.begin(), subtracted.value.intensity.end()), 0.0);

  options.subtractMean = false;
  const Result<Reconstruction> kept = Reconstruct(plate, setup, options);
  ASSERT_TRUE(kept.ok()) << kept.error;
  const Reconstruction& r = kept.value;
  const double shadow = std::pow(0.00066 * 500.0 / (setup.delta * setup.delta), 2.0);
  double inside = 0.0, outside = 0.0;
  int insideCount = 0, outsideCount = 0;
  for (std::int32_t n = 0; n < r.size; ++n) {
    for (std::int32_t m = 0; m < r.size; ++m) {
      const double x = r.originX + m * r.pitch, y = r.originY + n * r.pitch;
      const double v = r.intensity[static_cast<std::size_t>(n) * r.size + m];
      if (std::abs(x) < 1.0 && std::abs(y) < 1.0) {
        inside += v;
        ++insideCount;
      } else if (std::abs(x) > 6.0 || std::abs(y) > 6.0) {
        outside += v;
        ++outsideCount;
      }
    }
  }
  EXPECT_NEAR(inside / insideCount / shadow, 1.0, 0.1);
  EXPECT_LT(outside / outsideCount, 1e-3 * shadow);
}

struct ShareCase {
  const char* name;
  std::int32_t pictureWidth, pictureHeight;
  int gridColumns, gridRows;
  std::int64_t plateColumns, plateRows;
};

class PlateShare : public ::testing::TestWithParam<ShareCase> {};

// The plate is the grid's samples that land in the picture. Its pixels are
// white and all others black: the mean is 1, and once subtracted nothing is
// left, which it would not be if a black pixel were part of the plate.
TEST_P(PlateShare, IsWhatTheGridAndThePictureShare) {
  const ShareCase& c = GetParam();
  const SynthesisParameters setup = Grid(-1.0, 2.0, 0.0625, c.gridColumns, c.gridRows);
  const Picture plate = PlatePicture(c.pictureWidth, c.pictureHeight,
                                     [&](int col, int row) { return col < c.plateColumns && row < c.plateRows; });
  const Result<Reconstruction> image = Reconstruct(plate, setup);
  ASSERT_TRUE(image.ok()) << image.error;
  EXPECT_EQ(image.value.plateColumns, c.plateColumns);
  EXPECT_EQ(image.value.plateRows, c.plateRows);
  EXPECT_EQ(image.value.meanTransmission, 1.0);
  EXPECT_EQ(*std::max_element(image.value.intensity.begin(), image.value.intensity.end()), 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PlateShare,
    ::testing::Values(ShareCase{"picture_wider_grid_taller", 12, 10, 8, 15, 8, 10},
                      ShareCase{"picture_smaller", 5, 5, 8, 8, 5, 5}, ShareCase{"picture_larger", 20, 17, 8, 6, 8, 6},
                      ShareCase{"one_sample", 1, 1, 3, 3, 1, 1}, ShareCase{"same_size", 8, 8, 8, 8, 8, 8}),
    [](const ::testing::TestParamInfo<ShareCase>& paramInfo) { return std::string(paramInfo.param.name); });

struct ColourCase {
  const char* name;
  std::uint8_t red, green, blue;
  double transmission;
};

class SampleColour : public ::testing::TestWithParam<ColourCase> {};

// White is whatever lies nearer to white than to black (squared differences
// of red, green and blue summed), in a 24-bit picture and through a palette.
// The halfway mark is red + green + blue = 382.5, which no colour meets.
TEST_P(SampleColour, NearerToWhiteIsWhite) {
  const ColourCase& c = GetParam();
  const SynthesisParameters setup = Grid(0.0, 0.0, 1.0, 1, 1);
  Picture direct(1, 1, 24);
  SetColourAt(direct, 0, 0, MakeColour(c.red, c.green, c.blue));
  Picture indexed(1, 1, 4);
  indexed.palette()[9] = PaletteEntry{c.blue, c.green, c.red, 0};
  indexed.SetIndexAt(0, 0, 9);
  for (const Picture* picture : {&direct, &indexed}) {
    const Result<Reconstruction> image = Reconstruct(*picture, setup);
    ASSERT_TRUE(image.ok()) << image.error;
    EXPECT_EQ(image.value.meanTransmission, c.transmission) << picture->bitsPerPixel() << " bits";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Colours, SampleColour,
    ::testing::Values(ColourCase{"white", 255, 255, 255, 1.0}, ColourCase{"black", 0, 0, 0, -1.0},
                      ColourCase{"grey_383", 128, 128, 127, 1.0}, ColourCase{"grey_382", 128, 127, 127, -1.0},
                      ColourCase{"yellow", 255, 255, 0, 1.0}, ColourCase{"red", 255, 0, 0, -1.0},
                      ColourCase{"orange_383", 255, 128, 0, 1.0}, ColourCase{"orange_382", 255, 127, 0, -1.0}),
    [](const ::testing::TestParamInfo<ColourCase>& paramInfo) { return std::string(paramInfo.param.name); });

// An index past a short palette reads as black, as every reader shows it.
TEST(Reconstruction, IndexPastTheShortPaletteIsBlack) {
  Picture picture(1, 1, 4, 2);
  picture.palette()[0] = PaletteEntry{255, 255, 255, 0};
  picture.palette()[1] = PaletteEntry{255, 255, 255, 0};
  picture.SetIndexAt(0, 0, 5);
  const Result<Reconstruction> image = Reconstruct(picture, Grid(0.0, 0.0, 1.0, 1, 1));
  ASSERT_TRUE(image.ok()) << image.error;
  EXPECT_EQ(image.value.meanTransmission, -1.0);
}

// The plate's colours, counted as Reconstruct reads them: only what the grid
// and the picture share, a pixel white when nearer to white than to black.
TEST(CountPlateColours, CountsTheWhiteSamplesTheGridAndThePictureShare) {
  const Picture picture = PlatePicture(4, 3, [](int c, int r) { return c == 0 || r == 2; });
  const struct {
    GridPlan plan;
    PlateColours expected;
  } cases[] = {
      {{4, 3}, {4, 3, 3 + 3}},  // the column c = 0 and the row r = 2
      {{1, 3}, {1, 3, 3}},  // the white column alone
      {{4, 2}, {4, 2, 2}},  // below the white row
      {{2, 2}, {2, 2, 2}},     {{100, 100}, {4, 3, 6}},  // a grid past the picture: its samples were dropped
      {{0, 3}, {0, 3, 0}},  // a grid of no columns
  };
  for (const auto& c : cases) {
    const PlateColours counted = CountPlateColours(picture, c.plan);
    EXPECT_EQ(counted.columns, c.expected.columns) << c.plan.columns << " x " << c.plan.rows;
    EXPECT_EQ(counted.rows, c.expected.rows) << c.plan.columns << " x " << c.plan.rows;
    EXPECT_EQ(counted.white, c.expected.white) << c.plan.columns << " x " << c.plan.rows;
  }
  // Another palette: a light gray counts as white, a dark red as black.
  Picture gray(2, 1, 8, 2);
  gray.palette()[0] = PaletteEntry{200, 200, 200, 0};
  gray.palette()[1] = PaletteEntry{0, 0, 120, 0};
  gray.SetIndexAt(0, 0, 0);
  gray.SetIndexAt(1, 0, 1);
  EXPECT_EQ(CountPlateColours(gray, {2, 1}).white, 1);
}

// ---------------------------------------------------------------------------
// Sizes, threads, the grid's rounding.

TEST(DefaultReconstructionSize, TwiceTheSideToTheNextSmoothSizeCappedAt8192) {
  const std::pair<std::int64_t, std::int32_t> cases[] = {
      {1, 2},     {3, 6},       {11, 24},  // 22 = 2 x 11, 23 prime: 24
      {13, 27},  // 26 = 2 x 13: 27 = 3^3
      {256, 512}, {257, 525},  // 514 = 2 x 257 ... 525 = 3 x 5^2 x 7
      {300, 600}, {1000, 2000}, {2049, 4116}, {4096, 8192}, {4097, 8192}, {8192, 8192}};
  for (const auto& [side, size] : cases) EXPECT_EQ(DefaultReconstructionSize(side), size) << side;
}

// Threads change the order of FFTW's sums, not the image.
TEST(Reconstruction, ThreadCountsAndConcurrentCallsGiveTheSameImage) {
  SynthesisParameters setup = Grid(-1.0, -1.5, 0.01, 200, 300);
  setup.lengthWave = 0.00066;
  setup.focus = 300.0;
  const Picture plate = PlatePicture(200, 300, [](int col, int row) { return (col * col + row * row) % 11 < 5; });
  ReconstructionOptions one;
  one.threads = 1;
  const Result<Reconstruction> alone = Reconstruct(plate, setup, one);
  ASSERT_TRUE(alone.ok()) << alone.error;
  EXPECT_EQ(alone.value.threads, 1);
  const double peak = *std::max_element(alone.value.intensity.begin(), alone.value.intensity.end());
  const auto close = [&](const Reconstruction& other) {
    double largest = 0.0;
    for (std::size_t i = 0; i < other.intensity.size(); ++i) {
      largest = std::max(largest, std::abs(other.intensity[i] - alone.value.intensity[i]));
    }
    return largest <= 1e-12 * peak;
  };
  const int cores = UsableCpus();
  ReconstructionOptions three;
  three.threads = 3;
  const Result<Reconstruction> threaded = Reconstruct(plate, setup, three);
  ASSERT_TRUE(threaded.ok()) << threaded.error;
  EXPECT_EQ(threaded.value.threads, std::min(3, cores));
  EXPECT_TRUE(close(threaded.value));
  EXPECT_EQ(threaded.value.warnings.empty(), cores >= 3);

  // Unasked, no more than 4: more made some sizes slower than one thread.
  const Result<Reconstruction> unasked = Reconstruct(plate, setup);
  ASSERT_TRUE(unasked.ok()) << unasked.error;
  EXPECT_EQ(unasked.value.threads, std::min(4, cores));
  EXPECT_TRUE(close(unasked.value));

  // More than there are cores is what the cores can do, and said.
  ReconstructionOptions many;
  many.threads = cores + 1;
  const Result<Reconstruction> capped = Reconstruct(plate, setup, many);
  ASSERT_TRUE(capped.ok()) << capped.error;
  EXPECT_EQ(capped.value.threads, cores);
  EXPECT_TRUE(close(capped.value));
  ASSERT_EQ(capped.value.warnings.size(), 1u);
  EXPECT_EQ(capped.value.warnings[0],
            std::to_string(cores + 1) + " threads were asked for; the transform used " + std::to_string(cores) +
                ", one per processor core");

  // Several calls at once, planning and transforming side by side.
  std::vector<Result<Reconstruction>> results(4);
  std::vector<std::thread> callers;
  for (std::size_t k = 0; k < results.size(); ++k) {
    callers.emplace_back([&, k] {
      ReconstructionOptions options;
      options.threads = static_cast<int>(k % 2 + 1);
      results[k] = Reconstruct(plate, setup, options);
    });
  }
  for (std::thread& caller : callers) caller.join();
  for (const Result<Reconstruction>& result : results) {
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_TRUE(close(result.value));
  }
}

// The grid's coordinates come from repeated addition. For the README's
// example grid the drift from the uniform lattice is harmless; where delta is
// a step of 1.5 units in the last place, every addition rounds to 2 units,
// the samples run a third wider apart than the lattice, and the result says so.
TEST(Reconstruction, TheGridsRoundingIsBoundedAndWarnedAbout) {
  SynthesisParameters example;
  example.xMin = example.yMin = -6.4;
  example.xMax = example.yMax = 6.4;
  example.delta = 0.025;
  example.lengthWave = 0.00066;
  const Picture large = PlatePicture(512, 512, [](int col, int row) { return (col + row) % 3 == 0; });
  const Result<Reconstruction> fine = Reconstruct(large, example);
  ASSERT_TRUE(fine.ok()) << fine.error;
  EXPECT_EQ(fine.value.plateColumns, 512);
  EXPECT_GT(fine.value.latticePhaseError, 0.0);
  EXPECT_LT(fine.value.latticePhaseError, 1e-10);
  EXPECT_TRUE(fine.value.warnings.empty());

  SynthesisParameters rough;
  rough.delta = 0x1.8p-32;  // 1.5 units in the last place of 2^20
  rough.xMin = 0x1p20;
  rough.xMax = 0x1p20 + 15.5 * 0x1p-32;  // 2^20 + 0, 2, ..., 14 units: 8 columns
  rough.yMin = 0.0;
  rough.yMax = 7.5 * rough.delta;
  rough.lengthWave = 0.00066;
  const Picture small = PlatePicture(8, 8, [](int col, int) { return col % 2 == 0; });
  const Result<Reconstruction> warned = Reconstruct(small, rough);
  ASSERT_TRUE(warned.ok()) << warned.error;
  EXPECT_EQ(warned.value.plateColumns, 8);
  EXPECT_EQ(warned.value.plateRows, 8);
  EXPECT_GT(warned.value.latticePhaseError, 1.0);
  ASSERT_EQ(warned.value.warnings.size(), 1u);
  // Every step is half a unit too long, so the last of the eight samples is
  // 3.5 units, 7/3 delta, off: pi 7/3 rad.
  EXPECT_EQ(warned.value.warnings[0],
            "the grid's coordinates, formed by repeated addition, may stray from the uniform lattice xMin + c delta "
            "by up to 2.3 delta: phases in the image may be off by up to 7.3 rad");
}

// ---------------------------------------------------------------------------
// Refusals.

struct RefusalCase {
  const char* name;
  std::function<void(SynthesisParameters&, ReconstructionOptions&)> change;
  std::string message;  // "": PlanGrid's own for the changed set-up
  std::int32_t pictureWidth = 16, pictureHeight = 16;
};

std::atomic<bool> raised{true};

const RefusalCase kRefusals[] = {
    {"no_pixels", [](SynthesisParameters&, ReconstructionOptions&) {},
     "the hologram has no pixels (0 x 0), so there is no plate to reconstruct", 0, 0},
    {"grid_without_columns", [](SynthesisParameters& s, ReconstructionOptions&) { s.xMin = 2.0; },
     "xMin = 2 is not below xMax = 0.96875: the grid has no columns, so there is no plate to reconstruct"},
    {"grid_without_rows", [](SynthesisParameters& s, ReconstructionOptions&) { s.yMin = s.yMax; },
     "yMin = 0.96875 is not below yMax = 0.96875: the grid has no rows, so there is no plate to reconstruct"},
    {"size_negative", [](SynthesisParameters&, ReconstructionOptions& o) { o.size = -1; },
     "size = -1 is not a transform size: 0 chooses one, others run from the plate's larger side to 8192"},
    {"size_above_the_limit", [](SynthesisParameters&, ReconstructionOptions& o) { o.size = 8193; },
     "size = 8193 is above 8192, the largest transform the reconstruction makes"},
    {"size_below_the_plate", [](SynthesisParameters&, ReconstructionOptions& o) { o.size = 15; },
     "size = 15 is below the plate's larger side, 16 samples: the transform would fold the plate onto itself"},
    {"distance_zero", [](SynthesisParameters&, ReconstructionOptions& o) { o.distance = 0.0; },
     "distance = 0: the distance must be a finite number of millimetres other than 0"},
    {"distance_minus_zero", [](SynthesisParameters&, ReconstructionOptions& o) { o.distance = -0.0; },
     "distance = -0: the distance must be a finite number of millimetres other than 0"},
    {"distance_infinite",
     [](SynthesisParameters&, ReconstructionOptions& o) { o.distance = std::numeric_limits<double>::infinity(); },
     "distance = inf: the distance must be a finite number of millimetres other than 0"},
    {"distance_nan",
     [](SynthesisParameters&, ReconstructionOptions& o) { o.distance = std::numeric_limits<double>::quiet_NaN(); },
     "distance = nan: the distance must be a finite number of millimetres other than 0"},
    {"focus_zero_without_distance", [](SynthesisParameters& s, ReconstructionOptions&) { s.focus = 0.0; },
     "focus = 0: the distance (the focus, as no other was given) must be a finite number of millimetres other than 0"},
    {"distance_named_by_the_caller",
     [](SynthesisParameters&, ReconstructionOptions& o) {
       o.distance = 0.0;
       o.names.distance = "--distance";
     },
     "--distance = 0: the distance must be a finite number of millimetres other than 0"},
    {"wavelength_zero", [](SynthesisParameters& s, ReconstructionOptions&) { s.lengthWave = 0.0; },
     "lengthWave = 0 is not a wavelength: it must be a positive, finite number of millimetres"},
    {"wavelength_negative", [](SynthesisParameters& s, ReconstructionOptions&) { s.lengthWave = -0.00066; },
     "lengthWave = -0.00066 is not a wavelength: it must be a positive, finite number of millimetres"},
    {"wavelength_infinite",
     [](SynthesisParameters& s, ReconstructionOptions&) { s.lengthWave = std::numeric_limits<double>::infinity(); },
     "lengthWave = inf is not a wavelength: it must be a positive, finite number of millimetres"},
    {"wavelength_nan",
     [](SynthesisParameters& s, ReconstructionOptions&) { s.lengthWave = std::numeric_limits<double>::quiet_NaN(); },
     "lengthWave = nan is not a wavelength: it must be a positive, finite number of millimetres"},
    {"delta_zero", [](SynthesisParameters& s, ReconstructionOptions&) { s.delta = 0.0; }, ""},
    {"delta_negative", [](SynthesisParameters& s, ReconstructionOptions&) { s.delta = -0.0625; }, ""},
    {"delta_infinite",
     [](SynthesisParameters& s, ReconstructionOptions&) { s.delta = std::numeric_limits<double>::infinity(); }, ""},
    {"x_min_nan",
     [](SynthesisParameters& s, ReconstructionOptions&) { s.xMin = std::numeric_limits<double>::quiet_NaN(); }, ""},
    {"plate_above_the_limit",
     [](SynthesisParameters& s, ReconstructionOptions&) {
       s.delta = 1.0;
       s.xMax = 8192.5;
       s.yMax = 0.5;
     },
     "the plate, 8193 x 1 samples (what the grid and the hologram share), is larger than 8192 samples a side, "
     "the most the reconstruction takes",
     9000, 1},
    {"pitch_infinite",
     [](SynthesisParameters& s, ReconstructionOptions&) {
       s.lengthWave = 1e300;
       s.focus = 1e10;
     },
     "lengthWave = 1e+300, focus = 1e+10 and delta = 0.0625 make the lattice's pitch lengthWave |z| / (M delta) = "
     "inf mm for M = 32, not a finite positive length"},
    {"phases_infinite",
     [](SynthesisParameters& s, ReconstructionOptions& o) {
       s.lengthWave = 1e-300;
       o.distance = 1e-10;
     },
     "lengthWave = 1e-300, distance = 1e-10 and delta = 0.0625 make the phases k r^2 / (2 z) infinite within "
     "0.9375 mm of the axis"},
    {"window_not_ordered",
     [](SynthesisParameters&, ReconstructionOptions& o) {
       o.window = ImageWindow{1.0, 0.5, -1.0, 1.0};
     },
     "window = 1,0.5,-1,1 is not a window: it runs from x0 to x1 and from y0 to y1, x0 < x1 and y0 < y1"},
    {"window_empty_in_y",
     [](SynthesisParameters&, ReconstructionOptions& o) {
       o.window = ImageWindow{0.0, 1.0, 2.0, 2.0};
     },
     "window = 0,1,2,2 is not a window: it runs from x0 to x1 and from y0 to y1, x0 < x1 and y0 < y1"},
    {"window_not_finite",
     [](SynthesisParameters&, ReconstructionOptions& o) {
       o.window = ImageWindow{-1.0, std::numeric_limits<double>::infinity(), 0.0, 1.0};
     },
     "window = -1,inf,0,1 is not a window: its four numbers, mm, must be finite"},
    {"window_too_wide",
     [](SynthesisParameters&, ReconstructionOptions& o) {
       o.window = ImageWindow{-1e308, 1e308, 0.0, 1.0};
     },
     "window = -1e+308,1e+308,0,1 is not a window: its four numbers, mm, must be finite"},
    {"cancelled", [](SynthesisParameters&, ReconstructionOptions& o) { o.cancel = &raised; },
     kReconstructionCancelledMessage},
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

// From a valid call of 16 x 16 samples 1/16 mm apart, one thing changed.
TEST_P(Refusal, NamesTheValue) {
  const RefusalCase& c = GetParam();
  SynthesisParameters setup = Grid(0.0, 0.0, 0.0625, 16, 16);
  ReconstructionOptions options;
  c.change(setup, options);
  const std::string expected = c.message.empty() ? PlanGrid(setup).error : c.message;
  ASSERT_FALSE(expected.empty());
  Picture hologram;
  if (c.pictureWidth > 0) hologram = PlatePicture(c.pictureWidth, c.pictureHeight, [](int, int) { return true; });
  const Result<Reconstruction> image = Reconstruct(hologram, setup, options);
  EXPECT_FALSE(image.ok());
  EXPECT_EQ(image.error, expected);
  EXPECT_TRUE(image.value.intensity.empty());
  EXPECT_EQ(ReconstructField(hologram, setup, options).error, expected);
  EXPECT_EQ(ReconstructFieldDirectly(hologram, setup, options).error, expected);
}

INSTANTIATE_TEST_SUITE_P(Inputs, Refusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& paramInfo) {
                           return std::string(paramInfo.param.name);
                         });

// The same valid call goes through, so each refusal above is its one change's.
TEST(Refusal, TheUnchangedCallIsAccepted) {
  const Picture hologram = PlatePicture(16, 16, [](int, int) { return true; });
  const Result<Reconstruction> image = Reconstruct(hologram, Grid(0.0, 0.0, 0.0625, 16, 16));
  ASSERT_TRUE(image.ok()) << image.error;
  EXPECT_EQ(image.value.size, 32);
}

}  // namespace
}  // namespace tessarine

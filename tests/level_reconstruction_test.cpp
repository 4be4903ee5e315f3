// The reconstruction of a hologram of phase levels: the plate exp(i 2 pi m / N)
// read back from the grays, what a multi-level modulator shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "synthesis/engine/synthesis_engine.h"
#include "synthesis/reconstruct/reconstruction.h"

namespace tessarine {
namespace {

// The hologram of one object point at (1, 1) mm, 128 x 128 samples 0.025 mm
// apart around the axis, kept as the run's raster.
HologramRaster SinglePointHologram(int levels) {
  ObjectMask mask;
  mask.maskWidth = mask.maskHeight = 3;
  mask.at(2, 2) = 1;
  RunOptions options;
  options.parameters.xMin = options.parameters.yMin = -1.6;
  options.parameters.xMax = options.parameters.yMax = 1.6;
  options.parameters.delta = 0.025;
  options.parameters.sizePixels = 2.0;  // cell 2 lies at 1 mm
  options.model = SynthesisMode::Pixels;
  options.engine = Engine::kReference;
  options.blankSize = HologramSize{.grid = true};
  options.levels = levels;
  HologramRaster raster;
  options.keepRaster = &raster;
  NullSurface surface;
  const RunSummary summary = Synthesize(options, mask, surface);
  EXPECT_TRUE(summary.ok()) << summary.error;
  return raster;
}

SynthesisParameters SinglePointSetup() {
  SynthesisParameters setup;
  setup.xMin = setup.yMin = -1.6;
  setup.xMax = setup.yMax = 1.6;
  setup.delta = 0.025;
  return setup;
}

// The image peak, unscaled |U|^2, in a window around the point: the plate of
// levels holds the object wave's own phase, so its image is at z = -focus.
double ImagePeak(const Picture& hologram, int levels) {
  ReconstructionOptions options;
  options.distance = -SinglePointSetup().focus;
  options.window = ImageWindow{0.5, 1.5, 0.5, 1.5};
  options.size = 64;
  options.levels = PlateLevels{levels, {}};
  const Result<Reconstruction> image = Reconstruct(hologram, SinglePointSetup(), options);
  EXPECT_TRUE(image.ok()) << image.error;
  if (!image.ok()) return 0.0;
  return *std::max_element(image.value.intensity.begin(), image.value.intensity.end());
}

// Ideal quantisation puts (2 / pi)^2 = 0.405 of the light into the image for
// two levels and sinc^2(1 / 16) = 0.987 for sixteen: about 2.44 times as much.
// Measured here: 2.28 (peak16 / peak2 on the 64 x 64 window's lattice; the
// sampled peak and the binary plate's higher orders, which fall near the
// image on so small a plate, keep it below the ideal ratio).
TEST(LevelReconstruction, SixteenLevelsOfASinglePointMakeABrighterImageThanTwo) {
  const HologramRaster binary = SinglePointHologram(2);
  const HologramRaster sixteen = SinglePointHologram(16);
  ASSERT_EQ(binary.picture.bitsPerPixel(), 1);
  ASSERT_EQ(sixteen.picture.bitsPerPixel(), 8);
  const double peak2 = ImagePeak(binary.picture, 2);
  const double peak16 = ImagePeak(sixteen.picture, 16);
  ASSERT_GT(peak2, 0.0);
  const double ratio = peak16 / peak2;
  RecordProperty("peak_ratio", std::to_string(ratio));
  EXPECT_GT(ratio, 2.2) << peak16 << " / " << peak2;
  EXPECT_LT(ratio, 2.7) << peak16 << " / " << peak2;
}

// A binary plate read as two levels is the binary plate: the same doubles.
TEST(LevelReconstruction, TwoLevelsReadTheBinaryPlateAsBefore) {
  const HologramRaster binary = SinglePointHologram(2);
  ReconstructionOptions plain;
  ReconstructionOptions two;
  two.levels = PlateLevels{2, {}};
  const Result<Reconstruction> a = Reconstruct(binary.picture, SinglePointSetup(), plain);
  const Result<Reconstruction> b = Reconstruct(binary.picture, SinglePointSetup(), two);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a.value.intensity, b.value.intensity);
  EXPECT_EQ(a.value.meanTransmission, b.value.meanTransmission);
}

// The transform of a plate of levels equals the sum written out term by term.
TEST(LevelReconstruction, TheTransformOfLevelsIsTheSumWrittenOut) {
  Picture plate(6, 5, 8);
  for (unsigned g = 0; g < 256; ++g) {
    const auto v = static_cast<std::uint8_t>(g);
    plate.palette()[g] = PaletteEntry{v, v, v, 0};
  }
  const std::uint8_t grays[] = {0, 64, 128, 192};
  for (std::int32_t y = 0; y < 5; ++y) {
    for (std::int32_t x = 0; x < 6; ++x) plate.SetIndexAt(x, y, grays[(x * 3 + y * 5) % 4]);
  }
  SynthesisParameters setup;
  setup.xMin = setup.yMin = -0.1;
  setup.xMax = 0.05;
  setup.yMax = 0.025;
  setup.delta = 0.025;
  for (const bool window : {false, true}) {
    SCOPED_TRACE(window ? "window" : "whole");
    ReconstructionOptions options;
    options.distance = 40.0;
    options.size = 12;
    options.levels = PlateLevels{4, {}};
    if (window) options.window = ImageWindow{-0.5, 0.4, -0.3, 0.6};
    const Result<ReconstructedField> fast = ReconstructField(plate, setup, options);
    const Result<ReconstructedField> direct = ReconstructFieldDirectly(plate, setup, options);
    ASSERT_TRUE(fast.ok()) << fast.error;
    ASSERT_TRUE(direct.ok()) << direct.error;
    EXPECT_NE(fast.value.meanTransmissionImaginary, 0.0);
    double largest = 0.0;
    for (const auto& u : direct.value.field) largest = std::max(largest, std::abs(u));
    for (std::size_t k = 0; k < fast.value.field.size(); ++k) {
      ASSERT_NEAR(std::abs(fast.value.field[k] - direct.value.field[k]), 0.0, 1e-9 * largest) << k;
    }
  }
}

TEST(LevelReconstruction, RefusesPixelsThatAreNoLevelsGray) {
  Picture plate(3, 2, 24);
  SetColourAt(plate, 0, 0, MakeColour(16, 16, 16));  // level 1 of 16
  SynthesisParameters setup;
  setup.xMin = setup.yMin = 0.0;
  setup.xMax = 0.075;
  setup.yMax = 0.05;
  setup.delta = 0.025;
  const auto refusal = [&](const PlateLevels& levels) {
    ReconstructionOptions options;
    options.levels = levels;
    options.names.hologram = "the hologram \"h.png\"";
    return Reconstruct(plate, setup, options).error;
  };
  EXPECT_EQ(refusal({16, {}}), "");
  SetColourAt(plate, 2, 1, MakeColour(17, 17, 17));
  EXPECT_NE(refusal({16, {}}).find("the hologram \"h.png\", sample (2, 1) is gray 17, which is no level's of the 16"),
            std::string::npos)
      << refusal({16, {}});
  SetColourAt(plate, 2, 1, MakeColour(0, 0, 9));
  EXPECT_NE(refusal({16, {}}).find("sample (2, 1) is not a gray (red 0, green 0, blue 9)"), std::string::npos);
  SetColourAt(plate, 2, 1, MakeColour(0, 0, 0));
  EXPECT_NE(refusal({300, {}}).find("300 phase levels"), std::string::npos);
  EXPECT_NE(refusal({3, {1, 2}}).find("holds 2 grays for 3 levels"), std::string::npos);
  EXPECT_NE(refusal({2, {7, 7}}).find("gray 7 is levels 0 and 1"), std::string::npos);
  // Gray 16 is level 0 of a gray map that says so.
  EXPECT_EQ(refusal({2, {16, 0}}), "");
}

}  // namespace
}  // namespace tessarine

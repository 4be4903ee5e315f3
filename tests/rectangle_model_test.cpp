#include "synthesis/rectangle_model.h"

#include <gtest/gtest.h>

#include "synthesis/bmp/bmp_codec.h"
#include "synthesis/engine/synthesis_engine.h"
#include "tests/bmp_fixture.h"
#include "tests/precise_sine.h"

namespace tessarine {
namespace {

using testing::ScratchFolder;

TEST(RectangleContribution, CellsLieAtWholeMillimetresOfTheirThreeByThreeBlock) {
  const SynthesisParameters p;
  const RectangleKernel kernel = MakeRectangleKernel(p, ComputeDerivedConstants(p));
  struct Case {
    int i, j;
    // Integer division by 3 gives the position: cell (4, 7) lies at (1, 2) and cell (999, 998) at
    // (333, 332).
    double xo, yo;
  } cases[] = {{0, 0, 0, 0}, {1, 2, 0, 0}, {2, 1, 0, 0}, {4, 7, 1, 2}, {3, 5, 1, 1}, {999, 998, 333, 332}};
  const double x = 1.25, y = 0.75;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "cell " << c.i << ", " << c.j);
    EXPECT_EQ(RectangleContribution(c.i, c.j, x, y, kernel), RectangleTerm(x - c.xo, y - c.yo, kernel));
  }
}

// A square's weight a e^{i phi} against the product written out with sin and
// cos of phi to 256 bits: a (T cos phi - ..., ...), within a few units in the
// last place of |T| a; the defaults leave the term as it is, to the bit.
TEST(RectangleContribution, WeightsMultiplyTheSquaresTermByTheAmplitudeAndThePhasor) {
  const SynthesisParameters p;
  const RectangleKernel kernel = MakeRectangleKernel(p, ComputeDerivedConstants(p));
  const double x = 1.25, y = 0.75;
  const std::complex<double> term = RectangleTerm(x - 1.0, y - 2.0, kernel);
  ASSERT_GT(std::abs(term), 0.0);
  EXPECT_EQ(RectangleContribution(4, 7, x, y, kernel, 1.0, 0.0), term);
  const struct {
    double amplitude, phase;
  } cases[] = {{0.5, 0.0}, {1.0, 1.0}, {0.25, 3.0}, {127.0 / 255.0, 6.2}, {1.0, 0x1p-30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.amplitude) + ", " + ::testing::PrintToString(c.phase));
    const std::complex<double> weighted = RectangleContribution(4, 7, x, y, kernel, c.amplitude, c.phase);
    const double cosine = testing::PreciseCos(c.phase), sine = testing::PreciseSin(c.phase);
    const double re = c.amplitude * (term.real() * cosine - term.imag() * sine);
    const double im = c.amplitude * (term.real() * sine + term.imag() * cosine);
    const double tolerance = 8 * 0x1p-53 * c.amplitude * (std::abs(term.real()) + std::abs(term.imag()));
    EXPECT_NEAR(weighted.real(), re, tolerance);
    EXPECT_NEAR(weighted.imag(), im, tolerance);
  }
}

class RectangleRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::WriteBytes(folder / "none.bmp", testing::BuildBmp(testing::OneBitDescription(40, 40, 1)));
  }

  // Runs a 40 x 40 grid over -1 .. 3 mm (binary steps, so the grid is exact)
  // and returns the hologram file's bytes.
  std::vector<std::uint8_t> Run(const std::vector<std::pair<int, int>>& cells, SynthesisParameters p) {
    ObjectMask mask;
    // Cells passed to Run need indices from 0 to 11.
    mask.maskWidth = mask.maskHeight = 12;
    for (const auto& [i, j] : cells) mask.at(i, j) = 1;
    // p is a copy, so these grid settings replace the caller's values without changing the
    // caller's object.
    p.xMin = p.yMin = -1.0;
    p.xMax = p.yMax = 3.0;
    // The span of 4 mm in steps of 0.125 mm gives 32 samples per axis, hence the 32 * 32 expected
    // below.
    p.delta = 0.125;
    RunOptions options;
    options.parameters = p;
    options.templateFileName = folder / "none.bmp";
    options.outputFileName = folder / "out.bmp";
    NullSurface surface;
    const RunSummary summary = SynthesizeRectangles(options, mask, surface);
    EXPECT_TRUE(summary.ok()) << summary.error;
    EXPECT_EQ(summary.samplesWritten, 32 * 32);
    return testing::ReadBytes(folder / "out.bmp");
  }

  static bool AllBlackGrid(const std::vector<std::uint8_t>& bytes) {
    Result<Picture> read = DecodeBmp(bytes, "out.bmp");
    // An undecodable file counts as not black, so it fails the tests that expect a black grid.
    if (!read.ok()) return false;
    for (int c = 0; c < 32; ++c) {
      for (int r = 0; r < 32; ++r) {
        if (ColourAt(read.value, c, r) != kBlack) return false;
      }
    }
    return true;
  }

  ScratchFolder folder;
};

TEST_F(RectangleRunTest, CellsOfOneBlockAddTheSameTerm) {
  SynthesisParameters p;
  p.sizePixels = 0.5;
  const auto one = Run({{1, 1}}, p);
  // Without this check the equalities below would also hold if every run came out black.
  EXPECT_FALSE(AllBlackGrid(one));
  // Two or three cells of the block at (0, 0) mm add the same term: twice or three
  // times it has the same sign at every sample.
  EXPECT_EQ(Run({{0, 0}, {2, 2}}, p), one);
  EXPECT_EQ(Run({{0, 2}, {1, 0}, {2, 1}}, p), one);
  // The neighbouring block lies 1 mm away and makes another hologram.
  EXPECT_NE(Run({{3, 0}}, p), one);
}

TEST_F(RectangleRunTest, NegativeSizeGivesTheSameHologramAsItsAbsoluteValue) {
  SynthesisParameters p;
  p.sizePixels = 0.4;
  // These cells fall in four different blocks, at (0, 0), (1, 0), (2, 2) and (3, 1) mm, so the
  // symmetry is tested on a sum of distinct terms.
  const std::vector<std::pair<int, int>> cells = {{0, 0}, {4, 1}, {7, 8}, {11, 3}};
  const auto positive = Run(cells, p);
  p.sizePixels = -0.4;
  EXPECT_EQ(Run(cells, p), positive);
}

TEST_F(RectangleRunTest, DegenerateSetUpsMakeEverySampleBlack) {
  struct Case {
    const char* name;
    double focus, lengthWave, beta, sizePixels;
  } cases[] = {{"zero focus", 0.0, 0.00066, 3.0, 0.5},
               {"zero wavelength", 2500.0, 0.0, 3.0, 0.5},
               {"zero beta", 2500.0, 0.00066, 0.0, 0.5},
               {"negative wavelength times focus", -2500.0, 0.00066, 3.0, 0.5},
               {"zero size", 2500.0, 0.00066, 3.0, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SynthesisParameters p;
    p.focus = c.focus;
    p.lengthWave = c.lengthWave;
    p.beta = c.beta;
    p.sizePixels = c.sizePixels;
    // The first four set-ups make the terms NaN, while zero size makes them exactly zero; both
    // must end as black samples.
    EXPECT_TRUE(AllBlackGrid(Run({{0, 0}, {5, 5}, {9, 2}}, p)));
  }
  // An empty mask adds no term at all, even with valid optics.
  EXPECT_TRUE(AllBlackGrid(Run({}, SynthesisParameters{}))) << "no object point";
}

}  // namespace
}  // namespace tessarine

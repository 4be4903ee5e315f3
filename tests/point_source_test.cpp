#include "synthesis/point_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <tuple>

#include "synthesis/bmp/bmp_codec.h"
#include "synthesis/engine/synthesis_engine.h"
#include "synthesis/random_phase.h"
#include "tests/bmp_fixture.h"
#include "tests/precise_sine.h"

namespace tessarine {
namespace {

using testing::PreciseCos;
using testing::PreciseSin;
using testing::ScratchFolder;

struct PointCase {
  const char* name;
  std::vector<std::pair<int, int>> cells;
  double sizePixels;
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const PointCase& c, std::ostream* os) { *os << c.name; }

// The hologram of a few point sources against a 256-bit evaluation of
// sum sin(theta_p), theta_p = k * sqrt((xo - x)^2 + (yo - y)^2 + F^2) with the
// object point at (i / sizePixels, j / sizePixels). Samples whose exact sum lies
// within rounding of zero are skipped: there the sign belongs to the rounding.
class PointSourceAgainstPreciseSine : public ::testing::TestWithParam<PointCase> {};

TEST_P(PointSourceAgainstPreciseSine, EverySampleHasTheSignOfTheExactSum) {
  const PointCase& c = GetParam();
  ScratchFolder folder;
  testing::WriteBytes(folder / "none.bmp", testing::BuildBmp(testing::OneBitDescription(64, 64, 0)));
  ObjectMask mask;
  mask.maskWidth = mask.maskHeight = 12;
  for (const auto& [i, j] : c.cells) mask.at(i, j) = 1;

  RunOptions options;
  // Binary fractions keep the grid exact: 64 x 64 samples from -2 mm by 1/16 mm.
  options.parameters.xMin = -2.0;
  options.parameters.xMax = 2.0;
  options.parameters.yMin = -2.0;
  options.parameters.yMax = 2.0;
  options.parameters.delta = 0.0625;
  options.parameters.sizePixels = c.sizePixels;
  options.templateFileName = folder / "none.bmp";
  options.outputFileName = folder / "out.bmp";
  NullSurface surface;
  const RunSummary summary = SynthesizePixels(options, mask, surface);
  ASSERT_TRUE(summary.ok()) << summary.error;
  ASSERT_EQ(summary.samplesWritten, 64 * 64);
  Result<Picture> out = ReadBmpFile(folder / "out.bmp");
  ASSERT_TRUE(out.ok()) << out.error;

  const double k = ComputeDerivedConstants(options.parameters).waveNumber;
  const double focus = options.parameters.focus;
  int checked = 0, white = 0;
  for (int col = 0; col < 64; ++col) {
    for (int row = 0; row < 64; ++row) {
      const double x = -2.0 + col * 0.0625, y = -2.0 + row * 0.0625;
      double exact = 0.0;
      for (const auto& [i, j] : c.cells) {
        const double xo = i / c.sizePixels, yo = j / c.sizePixels;
        const double d2 = (xo - x) * (xo - x) + (yo - y) * (yo - y) + focus * focus;
        exact += PreciseSin(k * std::sqrt(d2));
      }
      if (std::abs(exact) < 1e-9) continue;
      ++checked;
      const bool isWhite = ColourAt(out.value, col, row) == kWhite;
      white += isWhite;
      ASSERT_EQ(isWhite, exact > 0) << "sample (" << col << ", " << row << "), sum of sines " << exact;
    }
  }
  EXPECT_GT(checked, 4000);
  // Both colours occur, or the test would not tell a sign from a constant.
  EXPECT_GT(white, 500);
  EXPECT_LT(white, checked - 500);
}

INSTANTIATE_TEST_SUITE_P(Points, PointSourceAgainstPreciseSine,
                         ::testing::Values(PointCase{"OriginCell", {{0, 0}}, 0.333},
                                           PointCase{"OffsetCellHalfMillimetreElements", {{7, 3}}, 2.0},
                                           PointCase{"FourCells", {{0, 0}, {3, 9}, {10, 2}, {11, 11}}, 4.0}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST(PointSourceContribution, IsTheUnitPhasorOfTheDistance) {
  const DerivedConstants constants = ComputeDerivedConstants(SynthesisParameters{});
  const std::complex<double> ik = constants.waveNumber * constants.imaginaryUnit;
  const std::complex<double> e = PointSourceContribution(3, 4, 1.5, -2.0, 0.5, 2500.0, ik);
  // Cell (3, 4) at 0.5 elements per mm lies at (6, 8) mm.
  const double theta = constants.waveNumber * std::sqrt(4.5 * 4.5 + 10.0 * 10.0 + 2500.0 * 2500.0);
  EXPECT_EQ(e.imag(), std::sin(theta));
  EXPECT_EQ(e.real(), std::cos(theta));
}

// A point's own amplitude and phase: its term is a exp(i s), s = theta + phi
// rounded to double, against sin and cos of s to 256 bits. A phase added
// anywhere else (to the distance, after the exponential) or an amplitude
// applied twice is far outside the few units in the last place allowed.
TEST(PointSourceContribution, WeightsAreTheAmplitudeTimesThePhasorOfThePhaseAdded) {
  const DerivedConstants constants = ComputeDerivedConstants(SynthesisParameters{});
  const std::complex<double> ik = constants.waveNumber * constants.imaginaryUnit;
  const double theta = constants.waveNumber * std::sqrt(4.5 * 4.5 + 10.0 * 10.0 + 2500.0 * 2500.0);
  const struct {
    double amplitude, phase;
  } cases[] = {{1.0, 0.0}, {0.5, 0.0}, {1.0, 1.0}, {0.25, 3.0}, {127.0 / 255.0, 6.2}, {1e-3, 0x1p-30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.amplitude) + ", " + ::testing::PrintToString(c.phase));
    const std::complex<double> e = PointSourceContribution(3, 4, 1.5, -2.0, 0.5, 2500.0, ik, c.amplitude, c.phase);
    const double s = theta + c.phase;
    const double tolerance = 3 * 0x1p-53 * c.amplitude;
    EXPECT_NEAR(e.imag(), c.amplitude * PreciseSin(s), tolerance);
    EXPECT_NEAR(e.real(), c.amplitude * PreciseCos(s), tolerance);
  }
  // The defaults are the unweighted term to the bit.
  EXPECT_EQ(PointSourceContribution(3, 4, 1.5, -2.0, 0.5, 2500.0, ik, 1.0, 0.0),
            PointSourceContribution(3, 4, 1.5, -2.0, 0.5, 2500.0, ik));
}

// A grey object with a random phase, run by the reference engine and by the
// fast engine asked for (which hands weighted points to the reference for
// now): every sample has the sign of sum a_j sin(theta_j + phi_j), each term
// to 256 bits, the phases drawn here from the seed's SplitMix64 stream.
TEST(SynthesizePixels, WeightedPointsHaveTheSignOfTheExactWeightedSum) {
  ScratchFolder folder;
  testing::WriteBytes(folder / "none.bmp", testing::BuildBmp(testing::OneBitDescription(64, 64, 0)));
  const std::vector<std::tuple<int, int, double>> cells = {
      {0, 0, 1.0}, {3, 9, 0.25}, {10, 2, 127.0 / 255.0}, {11, 11, 0.75}, {5, 5, 0.5}};
  auto mask = std::make_unique<ObjectMask>();
  mask->maskWidth = mask->maskHeight = 12;
  mask->SetGray(true);
  for (const auto& [i, j, a] : cells) {
    mask->at(i, j) = 1;
    mask->amplitudeAt(i, j) = a;
  }
  constexpr std::uint64_t kSeed = 20270103;
  // The summation order is i, then j: (0,0), (3,9), (5,5), (10,2), (11,11).
  std::vector<std::tuple<int, int, double>> ordered = cells;
  std::sort(ordered.begin(), ordered.end());
  std::vector<double> phases;
  SplitMix64 stream(kSeed);
  for (std::size_t n = 0; n < ordered.size(); ++n) {
    phases.push_back((2.0 * 3.141592653589793) * (static_cast<double>(stream.Next() >> 11) * 0x1p-53));
  }

  RunOptions options;
  options.parameters.xMin = -2.0;
  options.parameters.xMax = 2.0;
  options.parameters.yMin = -2.0;
  options.parameters.yMax = 2.0;
  options.parameters.delta = 0.0625;
  options.parameters.sizePixels = 4.0;
  options.templateFileName = folder / "none.bmp";
  options.randomPhaseSeed = kSeed;
  const double k = ComputeDerivedConstants(options.parameters).waveNumber;
  const double focus = options.parameters.focus;
  for (const Engine engine : {Engine::kReference, Engine::kFast}) {
    SCOPED_TRACE(engine == Engine::kFast ? "fast" : "reference");
    options.engine = engine;
    options.outputFileName = folder / "out.bmp";
    NullSurface surface;
    const RunSummary summary = Synthesize(options, *mask, surface);
    ASSERT_TRUE(summary.ok()) << summary.error;
    Result<Picture> out = ReadBmpFile(folder / "out.bmp");
    ASSERT_TRUE(out.ok()) << out.error;
    int checked = 0, white = 0;
    for (int col = 0; col < 64; ++col) {
      for (int row = 0; row < 64; ++row) {
        const double x = -2.0 + col * 0.0625, y = -2.0 + row * 0.0625;
        double exact = 0.0;
        for (std::size_t n = 0; n < ordered.size(); ++n) {
          const auto& [i, j, a] = ordered[n];
          const double xo = i / 4.0, yo = j / 4.0;
          const double d2 = (xo - x) * (xo - x) + (yo - y) * (yo - y) + focus * focus;
          exact += a * PreciseSin(k * std::sqrt(d2) + phases[n]);
        }
        if (std::abs(exact) < 1e-9) continue;
        ++checked;
        const bool isWhite = ColourAt(out.value, col, row) == kWhite;
        white += isWhite;
        ASSERT_EQ(isWhite, exact > 0) << "sample (" << col << ", " << row << "), weighted sum of sines " << exact;
      }
    }
    EXPECT_GT(checked, 4000);
    EXPECT_GT(white, 500);
    EXPECT_LT(white, checked - 500);
  }
}

TEST(SynthesizePixels, ZeroWavelengthMakesEverySampleBlack) {
  ScratchFolder folder;
  testing::WriteBytes(folder / "none.bmp", testing::BuildBmp(testing::OneBitDescription(10, 10, 1)));
  ObjectMask mask;
  mask.maskWidth = mask.maskHeight = 2;
  mask.at(0, 0) = mask.at(1, 1) = 1;
  RunOptions options;
  options.parameters.lengthWave = 0.0;
  options.templateFileName = folder / "none.bmp";
  options.outputFileName = folder / "out.bmp";
  NullSurface surface;
  ASSERT_TRUE(SynthesizePixels(options, mask, surface).ok());
  Result<Picture> out = ReadBmpFile(folder / "out.bmp");
  ASSERT_TRUE(out.ok());
  for (int c = 0; c < 10; ++c) {
    for (int r = 0; r < 10; ++r) ASSERT_EQ(ColourAt(out.value, c, r), kBlack) << c << ", " << r;
  }
}

}  // namespace
}  // namespace tessarine

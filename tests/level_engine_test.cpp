// Phase levels and weighted points in the fast point-source engine: every
// sample's level must be the reference's level, SumLevel of the reference's own
// sum, whichever kernel, tier and thread count, and whatever the points'
// amplitudes and phases. The expected levels come from sums formed here, term
// by term as the reference forms them, in mask order.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <complex>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "synthesis/complex_field.h"
#include "synthesis/engine/certify.h"
#include "synthesis/engine/synthesis_engine.h"
#include "synthesis/engine/fast_engine.h"
#include "synthesis/engine/sine_sum.h"
#include "synthesis/engine/tier_test_hooks.h"
#include "synthesis/hologram_raster.h"
#include "synthesis/phase_level.h"
#include "synthesis/picture.h"
#include "synthesis/point_source.h"
#include "synthesis/rectangle_model.h"
#include "tests/bmp_fixture.h"
#include "tests/recording_surface.h"

namespace tessarine {
namespace {

using testing::RecordingSurface;
using testing::ScratchFolder;

std::vector<const detail::SineSumKernel*> Kernels() {
  const detail::SineSumKernel* kernels[8] = {};
  const std::size_t count = detail::AvailableSineSumKernels(kernels, 8);
  return {kernels, kernels + count};
}

// Restores the tier hooks however a test ends.
class HooksGuard {
 public:
  HooksGuard() : saved_(detail::TierTesting()) {}
  ~HooksGuard() { detail::TierTesting() = saved_; }
  detail::TierTestHooks& operator*() { return detail::TierTesting(); }

 private:
  detail::TierTestHooks saved_;
};

using Weigher = void (*)(std::vector<MaskCell>&);

struct LevelScene {
  std::string name;
  SynthesisParameters p;
  std::int32_t columns = 0, rows = 0;
  std::int32_t maskWidth = 0, maskHeight = 0;
  std::vector<std::pair<std::int32_t, std::int32_t>> cells;
  Weigher weigh = nullptr;  // null: unit weights
  SynthesisMode model = SynthesisMode::Pixels;
};

SynthesisParameters Optics(double focus, double sizePixels, double xMin, int columns, double yMin, int rows,
                           double delta) {
  SynthesisParameters p;
  p.focus = focus;
  p.lengthWave = 0.00066;
  p.beta = 3.0;
  p.sizePixels = sizePixels;
  p.xMin = xMin;
  p.xMax = xMin + (columns - 0.5) * delta;
  p.yMin = yMin;
  p.yMax = yMin + (rows - 0.5) * delta;
  p.delta = delta;
  return p;
}

// The reference's sum at (x, y): each term as the reference forms it, the
// phase added to the exponent's imaginary part and the amplitude multiplied
// in only where they are not 0 and 1; added in mask order.
std::complex<double> ReferenceSum(const std::vector<MaskCell>& points, const SynthesisParameters& p, double x,
                                  double y) {
  const DerivedConstants c = ComputeDerivedConstants(p);
  const std::complex<double> ik = c.waveNumber * c.imaginaryUnit;
  std::complex<double> sum(0.0, 0.0);
  for (const MaskCell& cell : points) {
    const double xo = PointSourcePosition(cell.i, p.sizePixels), yo = PointSourcePosition(cell.j, p.sizePixels);
    const double d2 = (xo - x) * (xo - x) + (yo - y) * (yo - y) + p.focus * p.focus;
    std::complex<double> t = std::sqrt(std::complex<double>(d2, 0.0)) * ik;
    if (cell.phase != 0.0) t = std::complex<double>(t.real(), t.imag() + cell.phase);
    std::complex<double> term = std::exp(t);
    if (cell.amplitude != 1.0) term = cell.amplitude * term;
    sum += term;
  }
  return sum;
}

// The rectangle reference's sum: the unit terms of RectangleContribution,
// each turned by its cell's phase and scaled by its amplitude where they are
// not 0 and 1, in mask order.
std::complex<double> RectangleReferenceSum(const std::vector<MaskCell>& points, const SynthesisParameters& p, double x,
                                           double y) {
  const RectangleKernel kernel = MakeRectangleKernel(p, ComputeDerivedConstants(p));
  std::complex<double> sum(0.0, 0.0);
  for (const MaskCell& cell : points) {
    std::complex<double> term = RectangleContribution(cell.i, cell.j, x, y, kernel);
    if (cell.phase != 0.0) term = term * std::exp(std::complex<double>(0.0, cell.phase));
    if (cell.amplitude != 1.0) term = cell.amplitude * term;
    sum += term;
  }
  return sum;
}

// Random grey amplitudes (some 1, some 0) and random phases, from a fixed seed.
void RandomWeights(std::vector<MaskCell>& points) {
  std::mt19937_64 random(27);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (std::size_t p = 0; p < points.size(); ++p) {
    points[p].amplitude = p % 5 == 0 ? 1.0 : (p % 13 == 0 ? 0.0 : unit(random));
    points[p].phase = 2.0 * M_PI * unit(random);
  }
}

// The points right of the mirror line at column 20 get amplitude -1: a term
// that is exactly the negation of its mirror image's wherever the distances
// agree, so that on the sample column x = 20 the sum is nothing but the
// roundings of the two orders of summation, near every boundary ray at once.
// Both points of a pair get the same phase, so that they still cancel.
void MirrorCancels(std::vector<MaskCell>& points) {
  for (MaskCell& cell : points) {
    if (cell.i > 20) cell.amplitude = -1.0;
    cell.phase = 0.1 * std::abs(cell.i - 20) + 0.37 * cell.j;
  }
}

std::vector<LevelScene> Scenes() {
  std::vector<LevelScene> scenes;
  {
    // The shipped example's optics (focus 2500 mm, 4 pixels a mm, a step of
    // 0.025 mm) on a patch of its grid, with a spread-out object.
    LevelScene s{"ExampleOptics", Optics(2500.0, 4.0, -0.6, 40, -0.5, 36, 0.025), 40, 36, 24, 24, {}, nullptr};
    for (int n = 0; n < 150; ++n) s.cells.push_back({(n * 17 + 3) % 24, (n * 29 + n / 24 + 5) % 24});
    scenes.push_back(s);
    s.name = "ExampleOpticsWeighted";
    s.weigh = &RandomWeights;
    scenes.push_back(s);
  }
  {
    // Mirror pairs about column 20 (positions i / 1 mm): on the grid's
    // column x = 20 every pair's distances agree exactly.
    LevelScene s{"NearBoundary", Optics(2500.0, 1.0, 18.0, 17, -4.0, 32, 0.25), 17, 32, 41, 12, {}, &MirrorCancels};
    for (std::int32_t i = 10; i < 15; ++i) {
      for (std::int32_t j = 0; j < 12; j += 3) {
        s.cells.push_back({i, j});
        s.cells.push_back({40 - i, j});
      }
    }
    scenes.push_back(s);
  }
  {
    // Squares of side 0.5 mm at whole-millimetre blocks, some counted several
    // times (several black cells in one 3 x 3 block).
    LevelScene s{"Rectangles",
                 Optics(2500.0, 0.5, -2.0, 40, -1.0, 30, 0.125),
                 40,
                 30,
                 15,
                 15,
                 {},
                 nullptr,
                 SynthesisMode::Rectangle};
    for (int n = 0; n < 40; ++n) s.cells.push_back({(n * 7 + 1) % 15, (n * 11 + 2) % 15});
    scenes.push_back(s);
    s.name = "RectanglesWeighted";
    s.weigh = &RandomWeights;
    scenes.push_back(s);
  }
  return scenes;
}

struct LevelRun {
  RunSummary summary;
  std::vector<Colour> colours;  // column-major: column * rows + row
};

class LevelEngine : public ::testing::Test {
 protected:
  // The scene's mask and points; the expected colour of every sample.
  void Prepare(const LevelScene& scene, int levels, const std::vector<std::uint8_t>& grayMap) {
    mask_ = ObjectMask();
    mask_.maskWidth = scene.maskWidth;
    mask_.maskHeight = scene.maskHeight;
    for (const auto& [i, j] : scene.cells) mask_.at(i, j) = 1;
    points_ = GatherObjectPoints(mask_);
    if (scene.weigh != nullptr) scene.weigh(points_);
    const std::vector<Colour> colours = LevelColours(levels, grayMap);
    const std::vector<double> xs = GridCoordinates(scene.p.xMin, scene.p.delta, scene.columns);
    const std::vector<double> ys = GridCoordinates(scene.p.yMin, scene.p.delta, scene.rows);
    expected_.clear();
    sums_.clear();
    for (const double x : xs) {
      for (const double y : ys) {
        sums_.push_back(scene.model == SynthesisMode::Pixels ? ReferenceSum(points_, scene.p, x, y)
                                                             : RectangleReferenceSum(points_, scene.p, x, y));
        expected_.push_back(colours[static_cast<std::size_t>(SumLevel(sums_.back(), levels))]);
      }
    }
  }

  LevelRun Run(const LevelScene& scene, int levels, const std::vector<std::uint8_t>& grayMap,
               const detail::SineSumKernel& kernel, PointSourceTier tier, int threads, ComplexField* field = nullptr) {
    // A picture of the grid's size: 1-bit black and white for two levels
    // without a gray map, else 8-bit of the 256 grays, each level its gray.
    RunOptions options;
    options.parameters = scene.p;
    options.model = scene.model;
    options.blankSize = HologramSize{false, scene.columns, scene.rows};
    options.levels = levels;
    options.grayMap = grayMap;
    options.tier = tier;
    options.threads = threads;
    HologramRaster raster;
    options.keepRaster = &raster;
    HooksGuard hooks;
    (*hooks).weighPoints = scene.weigh;
    RecordingSurface surface;
    LevelRun run;
    if (field != nullptr) {
      run.summary = SynthesizeField(options, mask_, surface, *field);
    } else if (scene.model == SynthesisMode::Pixels) {
      run.summary = detail::FastPixels(options, mask_, surface, kernel);
    } else {
      run.summary = detail::FastRectangles(options, mask_, surface);
    }
    for (std::int32_t c = 0; c < scene.columns; ++c) {
      for (std::int32_t r = 0; r < scene.rows; ++r) run.colours.push_back(ColourAt(raster.picture, c, r));
    }
    return run;
  }

  // The first sample whose colour differs from the expected one, or "".
  std::string FirstDifference(const LevelScene& scene, const LevelRun& run) const {
    for (std::size_t at = 0; at < expected_.size(); ++at) {
      if (run.colours[at] != expected_[at]) {
        const std::complex<double> s = sums_[at];
        return "column " + std::to_string(at / static_cast<std::size_t>(scene.rows)) + ", row " +
            std::to_string(at % static_cast<std::size_t>(scene.rows)) + ": colour " + std::to_string(run.colours[at]) +
            ", the reference's " + std::to_string(expected_[at]) + " (sum " + std::to_string(s.real()) + " + " +
            std::to_string(s.imag()) + "i)";
      }
    }
    return "";
  }

  ScratchFolder folder_;
  ObjectMask mask_;
  std::vector<MaskCell> points_;
  std::vector<Colour> expected_;
  std::vector<std::complex<double>> sums_;
};

struct LevelSetting {
  int levels;
  std::vector<std::uint8_t> grayMap;
};

TEST_F(LevelEngine, EverySampleHasTheReferencesLevel) {
  const std::vector<LevelSetting> settings = {
      {256, {}}, {16, {}}, {3, {}}, {7, {}}, {2, {}}, {2, {0, 128}}, {4, {10, 200, 30, 90}}};
  for (const LevelScene& scene : Scenes()) {
    for (const LevelSetting& setting : settings) {
      Prepare(scene, setting.levels, setting.grayMap);
      for (const detail::SineSumKernel* kernel : Kernels()) {
        for (const PointSourceTier tier : {PointSourceTier::kAuto, PointSourceTier::kPhase, PointSourceTier::kTile}) {
          for (const int threads : {1, 3}) {
            SCOPED_TRACE(::testing::Message()
                         << scene.name << ", " << setting.levels << " levels"
                         << (setting.grayMap.empty() ? "" : " with a gray map") << ", " << kernel->name << ", tier "
                         << static_cast<int>(tier) << ", " << threads << " threads");
            const LevelRun run = Run(scene, setting.levels, setting.grayMap, *kernel, tier, threads);
            ASSERT_TRUE(run.summary.ok()) << run.summary.error;
            EXPECT_EQ(FirstDifference(scene, run), "");
            const std::int64_t samples = static_cast<std::int64_t>(scene.columns) * scene.rows;
            if (scene.model == SynthesisMode::Pixels) {
              EXPECT_EQ(run.summary.separableSamples + run.summary.tileSamples + run.summary.phaseSamples +
                            run.summary.fallbackSamples,
                        samples);
            }
            if (scene.name == "NearBoundary") {
              // The whole mirror column, at least, cannot be certified.
              EXPECT_GE(run.summary.fallbackSamples, scene.rows);
            } else if (scene.weigh != nullptr && scene.model == SynthesisMode::Pixels &&
                       tier == PointSourceTier::kTile) {
              // Weighted points in the tiles: each point's weight turns its row factors.
              EXPECT_GT(run.summary.tileSamples * 2, samples);
            } else if (scene.weigh != nullptr && scene.model == SynthesisMode::Rectangle) {
              // Weighted squares are all summed in mask order.
              EXPECT_EQ(run.summary.fallbackSamples, samples);
            } else if (scene.weigh == nullptr && setting.levels > 2) {
              // An ordinary scene: nearly every level is certified.
              EXPECT_LT(run.summary.fallbackSamples * 100, samples);
              if (scene.model == SynthesisMode::Pixels && tier == PointSourceTier::kTile) {
                // The forced tile product certifies most of them, real parts and all.
                EXPECT_GT(run.summary.tileSamples * 2, samples);
              }
            }
          }
        }
      }
    }
  }
}

// A bound made large sends every sample on to the reference's own sum, terms
// weighted: the levels stay the reference's.
TEST_F(LevelEngine, EverySampleRecomputedStillHasTheReferencesLevel) {
  for (const LevelScene& scene : Scenes()) {
    // The hook scales the point sources' bound; weighted squares are all
    // recomputed anyway.
    if (scene.model == SynthesisMode::Rectangle && scene.weigh == nullptr) continue;
    for (const int levels : {2, 256}) {
      SCOPED_TRACE(::testing::Message() << scene.name << ", " << levels << " levels");
      Prepare(scene, levels, {});
      HooksGuard hooks;
      (*hooks).phaseBoundScale = 1e300;
      const LevelRun run = Run(scene, levels, {}, detail::BestSineSumKernel(), PointSourceTier::kPhase, 2);
      ASSERT_TRUE(run.summary.ok()) << run.summary.error;
      EXPECT_EQ(FirstDifference(scene, run), "");
      EXPECT_EQ(run.summary.fallbackSamples, static_cast<std::int64_t>(scene.columns) * scene.rows);
    }
  }
}

// The test above would catch a bound too small: with the exact phase's bound
// taken as 0, the mirror column's levels follow the vector kernel's rounding
// instead of the reference's, and differ.
TEST_F(LevelEngine, ABoundTooSmallGivesLevelsOtherThanTheReferences) {
  const detail::SineSumKernel& kernel = detail::BestSineSumKernel();
  if (&kernel == &detail::kBaselineSineSum) {
    GTEST_SKIP() << "the baseline sums the reference's own terms in its order: no bound is needed to match it";
  }
  LevelScene scene;
  for (const LevelScene& each : Scenes()) {
    if (each.name == "NearBoundary") scene = each;
  }
  ASSERT_EQ(scene.name, "NearBoundary");
  Prepare(scene, 256, {});
  HooksGuard hooks;
  (*hooks).phaseBoundScale = 0.0;
  const LevelRun run = Run(scene, 256, {}, kernel, PointSourceTier::kPhase, 1);
  ASSERT_TRUE(run.summary.ok()) << run.summary.error;
  EXPECT_NE(FirstDifference(scene, run), "");
}

// The complex field: the same hologram alongside, every sum within the
// documented bound of the reference's in each part (the squares': the
// reference's own), laid out [row][column] with row 0 the smallest y; its
// .npy file reads back in NumPy as exactly these numbers.
TEST_F(LevelEngine, TheFieldIsTheReferencesSumWithinTheBound) {
  for (const LevelScene& scene : Scenes()) {
    for (const int levels : {2, 256}) {
      SCOPED_TRACE(::testing::Message() << scene.name << ", " << levels << " levels");
      Prepare(scene, levels, {});
      ComplexField field;
      const LevelRun run = Run(scene, levels, {}, detail::BestSineSumKernel(), PointSourceTier::kAuto, 3, &field);
      ASSERT_TRUE(run.summary.ok()) << run.summary.error;
      EXPECT_EQ(FirstDifference(scene, run), "");
      ASSERT_EQ(field.rows, scene.rows);
      ASSERT_EQ(field.columns, scene.columns);
      double amplitudes = 0.0;
      for (const MaskCell& cell : points_) amplitudes += std::abs(cell.amplitude);
      const double bound = scene.model == SynthesisMode::Pixels
          ? detail::WeightedPointSourceBound(points_.size(), amplitudes, detail::BestSineSumKernel().sineError)
          : 0.0;
      double worst = 0.0;
      for (std::int32_t c = 0; c < scene.columns; ++c) {
        for (std::int32_t r = 0; r < scene.rows; ++r) {
          const std::complex<double> got = field.values[static_cast<std::size_t>(r) * scene.columns + c];
          const std::complex<double> want = sums_[static_cast<std::size_t>(c) * scene.rows + r];
          worst = std::max({worst, std::abs(got.real() - want.real()), std::abs(got.imag() - want.imag())});
        }
      }
      EXPECT_LE(worst, bound);
      if (scene.model == SynthesisMode::Pixels && scene.weigh == nullptr) {
        EXPECT_GT(worst, 0.0) << "the vector kernel's sums are not the reference's to the bit";
      }
      RecordProperty(scene.name + "_" + std::to_string(levels) + "_worst_over_bound",
                     std::to_string(bound > 0 ? worst / bound : worst));
    }
  }
}

TEST_F(LevelEngine, TheFieldFileLoadsInNumPy) {
#ifndef TESSARINE_PYTHON
  GTEST_SKIP() << "no Python interpreter with NumPy was found when the tests were configured";
#else
  LevelScene scene = Scenes().front();
  Prepare(scene, 2, {});
  ComplexField field;
  const LevelRun run = Run(scene, 2, {}, detail::BestSineSumKernel(), PointSourceTier::kAuto, 2, &field);
  ASSERT_TRUE(run.summary.ok()) << run.summary.error;
  const std::string npy = folder_ / "field.npy", raw = folder_ / "field.raw";
  ASSERT_TRUE(WriteComplexFieldNpy(field, npy).ok());
  // NumPy reads the file, says what it found, and writes the numbers back
  // as raw little-endian complex128 in C order.
  const std::string script =
      "import numpy as np, sys; a = np.load(sys.argv[1]); "
      "assert a.dtype == np.complex128 and a.shape == (" +
      std::to_string(scene.rows) + ", " + std::to_string(scene.columns) +
      "), (a.dtype, a.shape); open(sys.argv[2], 'wb').write(a.astype('<c16').tobytes())";
  const std::string command = std::string(TESSARINE_PYTHON) + " -c \"" + script + "\" " + npy + " " + raw;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::vector<std::uint8_t> back = testing::ReadBytes(raw);
  ASSERT_EQ(back.size(), field.values.size() * 16);
  EXPECT_EQ(std::memcmp(back.data(), field.values.data(), back.size()), 0);
  // The header: version 1.0, the data at a multiple of 64.
  const std::vector<std::uint8_t> header = NpyComplexHeader(scene.rows, scene.columns);
  EXPECT_EQ(header.size() % 64, 0u);
  EXPECT_EQ(header[6], 1);
  EXPECT_EQ(header[7], 0);
#endif
}

// The tile product at rank 2, forced, with its third product for the real
// parts: the reference's levels still, most of them from the tiles.
TEST_F(LevelEngine, TheTileProductAtRankTwoGivesTheReferencesLevels) {
  // Near the object, at a focus of 400 mm, the mixed term changes the phase
  // across a tile: the second and third products matter. At 256 levels about
  // half the samples are certified by the tiles.
  LevelScene scene{"Near", Optics(400.0, 1.0, -2.0, 48, -2.0, 48, 0.1), 48, 48, 12, 12, {}, nullptr};
  for (std::int32_t i = 0; i < 12; ++i) {
    for (std::int32_t j = 0; j < 12; ++j) scene.cells.push_back({i, j});
  }
  for (const int levels : {5, 256}) {
    SCOPED_TRACE(levels);
    Prepare(scene, levels, {});
    HooksGuard hooks;
    (*hooks).tileRank = 2;
    const LevelRun run = Run(scene, levels, {}, detail::BestSineSumKernel(), PointSourceTier::kTile, 2);
    ASSERT_TRUE(run.summary.ok()) << run.summary.error;
    EXPECT_EQ(FirstDifference(scene, run), "");
    EXPECT_GT(run.summary.tileSamples * 4, static_cast<std::int64_t>(scene.columns) * scene.rows);
  }
}

// A tile product made wrong on purpose (its column factors 0.3 rad off)
// gives levels other than the reference's: the tests above would catch it.
TEST_F(LevelEngine, AWrongTileProductGivesLevelsOtherThanTheReferences) {
  const LevelScene scene = Scenes().front();
  Prepare(scene, 256, {});
  HooksGuard hooks;
  (*hooks).tilePhaseError = 0.3;
  const LevelRun run = Run(scene, 256, {}, detail::BestSineSumKernel(), PointSourceTier::kTile, 1);
  ASSERT_TRUE(run.summary.ok()) << run.summary.error;
  EXPECT_GT(run.summary.tileSamples, 0);
  EXPECT_NE(FirstDifference(scene, run), "");
}

// The certify test itself: wherever it names a level, every sum within the
// bound in each part has that level by SumLevel; it names one for sums well
// inside a level; never for a sum on a boundary ray, or a zero sum.
TEST(LevelRays, ALevelNamedIsTheLevelOfEverySumWithinTheBound) {
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (const int levels : {3, 4, 5, 16, 255, 256}) {
    SCOPED_TRACE(levels);
    const detail::LevelRays rays(levels);
    int named = 0, tried = 0;
    for (int trial = 0; trial < 20000; ++trial) {
      // Sums near a boundary ray (half of them), or anywhere.
      const double m = std::floor(unit(random) * levels);
      const double near = trial % 2 == 0 ? (unit(random) - 0.5) * 1e-6 : unit(random) * 2.0 * M_PI;
      const double angle = 2.0 * M_PI * m / levels + near;
      const double size = std::pow(10.0, -3.0 + 6.0 * unit(random));
      const double re = size * std::cos(angle), im = size * std::sin(angle);
      const double bound = size * std::pow(10.0, -12.0 + 8.0 * unit(random));
      const int level = rays.Certify(re, im, bound);
      ++tried;
      if (level < 0) continue;
      ++named;
      for (const double dr : {-bound, 0.0, bound}) {
        for (const double di : {-bound, 0.0, bound}) {
          ASSERT_EQ(SumLevel(std::complex<double>(re + dr, im + di), levels), level)
              << "sum " << re << " + " << im << "i, bound " << bound;
        }
      }
    }
    EXPECT_GT(named * 3, tried);
    // Well inside level 1: the middle of its sector.
    const double middle = M_PI / levels;
    EXPECT_EQ(rays.Certify(std::cos(middle), std::sin(middle), 1e-3), 1);
    // On the rays at 0 and at 2 pi / N, and at 0 itself.
    EXPECT_EQ(rays.Certify(1.0, 0.0, 1e-15), -1);
    EXPECT_EQ(rays.Certify(1.0, -0.0, 0.0), -1);
    EXPECT_EQ(rays.Certify(std::cos(2 * middle), std::sin(2 * middle), 1e-15), -1);
    EXPECT_EQ(rays.Certify(0.0, 0.0, 0.0), -1);
    EXPECT_EQ(rays.Certify(NAN, 1.0, 0.0), -1);
  }
}

}  // namespace
}  // namespace tessarine

// The plan of the point-source tiers against the runs themselves: on scenes
// whose split is plain (a small object the separable product certifies, a
// large one the tile product takes, each tier forced), the plan's decisions
// are the run's (which tiers it takes, the tiles' layout) and its estimated
// shares lie near the shares the run counted. No timing.

#include "synthesis/engine/point_source_tier_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "synthesis/drawing_surface.h"
#include "synthesis/engine/synthesis_engine.h"
#include "synthesis/engine/tile_tier.h"
#include "synthesis/hologram_raster.h"

namespace tessarine {
namespace {

struct TierCase {
  std::string name;
  int side;  // the object: a side x side black square
  double sizePixels;
  double delta;
  int samples;  // the grid: samples x samples from 0
  PointSourceTier tier;
  bool separable, tile;  // the tiers the run takes
  // The shares the run gives, roughly (within 0.05).
  double separableShare, tileShare, phaseShare;
};

void PrintTo(const TierCase& c, std::ostream* os) { *os << c.name; }

// The built-in optics: F = 2500 mm, wavelength 0.00066 mm.
RunOptions OptionsOf(const TierCase& c, int threads) {
  RunOptions options;
  options.parameters.sizePixels = c.sizePixels;
  options.parameters.xMin = options.parameters.yMin = 0.0;
  options.parameters.delta = c.delta;
  options.parameters.xMax = options.parameters.yMax = (c.samples - 0.5) * c.delta;
  options.blankSize = HologramSize{.grid = true};
  options.tier = c.tier;
  options.threads = threads;
  return options;
}

std::unique_ptr<ObjectMask> SquareOf(int side) {
  auto mask = std::make_unique<ObjectMask>();
  for (int i = 0; i < side; ++i) {
    for (int j = 0; j < side; ++j) mask->at(i, j) = 1;
  }
  mask->maskWidth = mask->maskHeight = side;
  return mask;
}

class PointSourceTierPlanCases : public ::testing::TestWithParam<TierCase> {};

TEST_P(PointSourceTierPlanCases, AreTheRunsDecisionsAndNearItsShares) {
  const TierCase& c = GetParam();
  const std::unique_ptr<ObjectMask> mask = SquareOf(c.side);
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    RunOptions options = OptionsOf(c, threads);
    HologramRaster kept;
    options.keepRaster = &kept;
    NullSurface surface;
    const RunSummary run = SynthesizePixels(options, *mask, surface);
    ASSERT_TRUE(run.ok()) << run.error;
    const double samples = static_cast<double>(run.samplesWritten);
    ASSERT_EQ(samples, static_cast<double>(c.samples) * c.samples);

    FrameGrid grid;
    grid.xs = GridCoordinates(0.0, c.delta, c.samples);
    grid.ys = grid.xs;
    const PointSourceTierPlan plan =
        PlanPointSourceTiers(options.parameters, GatherObjectPoints(*mask), grid, c.tier, threads);
    EXPECT_EQ(plan.samples, run.samplesWritten);
    EXPECT_EQ(plan.points, run.objectPoints);
    EXPECT_EQ(plan.separableRuns, c.separable);
    EXPECT_EQ(plan.tileRuns, c.tile);
    // Whatever the plan says the run takes, the run took; what it leaves out,
    // the run counted nothing for.
    if (!plan.separableRuns) {
      EXPECT_EQ(run.separableSamples, 0);
    }
    if (!plan.tileRuns) {
      EXPECT_EQ(run.tileSamples, 0);
    }
    EXPECT_NEAR(plan.separableShare, static_cast<double>(run.separableSamples) / samples, 0.05);
    EXPECT_NEAR(plan.tileShare, static_cast<double>(run.tileSamples) / samples, 0.05);
    EXPECT_NEAR(plan.phaseShare, static_cast<double>(run.phaseSamples + run.fallbackSamples) / samples, 0.05);
    EXPECT_NEAR(plan.separableShare, c.separableShare, 0.05);
    EXPECT_NEAR(plan.tileShare, c.tileShare, 0.05);
    EXPECT_NEAR(plan.phaseShare, c.phaseShare, 0.05);
    EXPECT_GT(plan.sampledSums, 0);
    // The work follows the split: the exact phase sums n terms a sample it takes.
    EXPECT_DOUBLE_EQ(plan.phaseTerms, plan.phaseShare * samples * static_cast<double>(plan.points));
    EXPECT_LE(plan.tilesTaken, static_cast<double>(plan.tiles) + 1e-9);
    if (plan.tileRuns) {
      const detail::TileTier::Units layout =
          detail::TileTier::ChooseUnits(static_cast<std::size_t>(c.samples), static_cast<std::size_t>(c.samples),
                                        static_cast<std::size_t>(std::max(threads, 1)), true, plan.separableRuns);
      EXPECT_EQ(plan.tileColumns, static_cast<std::int64_t>(layout.columns));
      // Certify's tiles are the units' (64 x 64 at most), of whole columns
      // where the separable product runs before them.
      const std::int64_t rowsOfTile = layout.rows == 0 ? 64 : static_cast<std::int64_t>(layout.rows);
      EXPECT_EQ(plan.tileRows, std::min<std::int64_t>(rowsOfTile, c.samples));
      const std::int64_t columns = plan.tileColumns, side = c.samples;
      EXPECT_EQ(plan.tiles, (side + columns - 1) / columns * ((side + rowsOfTile - 1) / rowsOfTile));
      // Without the separable product before it, the tile product looks at
      // every tile; with it, only those it left samples of.
      if (!plan.separableRuns) {
        EXPECT_DOUBLE_EQ(plan.tileGeometryTerms, static_cast<double>(plan.tiles * plan.points));
      }
      EXPECT_EQ(plan.tileFactorTerms > 0.0, plan.tilesTaken > 0.0);
      // Where the separable product certified every sample, the run made no
      // tile's product: the plan must not price any.
      if (run.separableSamples == run.samplesWritten) {
        EXPECT_LT(plan.tilesTaken, 0.5);
      }
    } else {
      EXPECT_EQ(plan.tileProductTerms, 0.0);
      EXPECT_EQ(plan.tilesTaken, 0.0);
    }
    EXPECT_EQ(plan.separableTerms > 0.0, plan.separableRuns);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, PointSourceTierPlanCases,
    ::testing::Values(
        // 2 mm across at the focus of 2500 mm: the separable split's bound is
        // small, and the sums are large; every sample is its.
        TierCase{"SmallObject", 20, 10.0, 0.02, 128, PointSourceTier::kAuto, true, true, 1.0, 0.0, 0.0},
        // 10 mm across, 10,000 points: the bound, up to a sixth of sqrt(n /
        // 2), would leave some 6% of the samples if the sums were of
        // unrelated phases; they are larger, and the separable product
        // certifies all but a few.
        TierCase{"SmallDenseObject", 100, 10.0, 0.08, 128, PointSourceTier::kAuto, true, true, 1.0, 0.0, 0.0},
        TierCase{"SmallObjectForcedPhase", 20, 10.0, 0.02, 128, PointSourceTier::kPhase, false, false, 0.0, 0.0, 1.0},
        // 180 mm across: the separable bound is far too large, the tile
        // product's small on 64 x 64 tiles.
        TierCase{"LargeDenseObject", 60, 0.333, 1.0 / 128.0, 128, PointSourceTier::kAuto, false, true, 0.0, 0.98, 0.02},
        TierCase{"LargeDenseObjectForcedTile", 60, 0.333, 1.0 / 128.0, 128, PointSourceTier::kTile, false, true, 0.0,
                 0.98, 0.02},
        // Forced, the separable product runs with a bound it cannot certify by.
        TierCase{"LargeDenseObjectForcedSeparable", 60, 0.333, 1.0 / 128.0, 128, PointSourceTier::kSeparable, true,
                 false, 0.0, 0.0, 1.0}),
    [](const ::testing::TestParamInfo<TierCase>& param) { return param.param.name; });

// 20,000 points a sampling step apart (size-pixels 10, delta 0.1 mm) over
// 256 x 256 samples: one transform of 512 x 512 points against 1.3e9 terms of
// the other tiers, so the automatic choice takes the FFT tier, and the plan
// says so with the engine's own decision; forced, the same. Within a budget
// below its 9 MiB the tier is skipped and the tiles serve the run, as the
// plan says; off the lattice, forced, it cannot run and the exact phase takes
// every sample.
TEST(PointSourceTierPlan, TakesTheFftTierWhereTheEngineDoes) {
  ObjectMask mask;
  mask.maskWidth = mask.maskHeight = 200;
  std::mt19937_64 random(7);
  for (int i = 0; i < 200; ++i) {
    for (int j = 0; j < 200; ++j) mask.at(i, j) = (random() >> 63) == 0 ? 1 : 0;
  }
  const std::vector<MaskCell> points = GatherObjectPoints(mask);
  struct FftCase {
    const char* name;
    PointSourceTier tier;
    double sizePixels;
    std::uint64_t budget;
    PointSourceTierPlan::FftDecision decision;
  };
  using Decision = PointSourceTierPlan::FftDecision;
  const FftCase cases[] = {
      {"auto", PointSourceTier::kAuto, 10.0, 0, Decision::kTaken},
      {"forced", PointSourceTier::kFft, 10.0, 0, Decision::kTaken},
      {"auto, over the budget", PointSourceTier::kAuto, 10.0, std::uint64_t{4} << 20, Decision::kOverBudget},
      {"forced, off the lattice", PointSourceTier::kFft, 9.9, 0, Decision::kCannotRun},
  };
  for (const FftCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.parameters.sizePixels = c.sizePixels;
    options.parameters.delta = 0.1;
    options.parameters.xMin = options.parameters.yMin = -12.8;
    options.parameters.xMax = options.parameters.yMax = -12.8 + 255.5 * 0.1;
    options.blankSize = HologramSize{.grid = true};
    options.tier = c.tier;
    options.threads = 3;
    options.memoryBudget = c.budget;
    HologramRaster kept;
    options.keepRaster = &kept;
    NullSurface surface;
    const RunSummary run = SynthesizePixels(options, mask, surface);
    ASSERT_TRUE(run.ok()) << run.error;
    const double samples = static_cast<double>(run.samplesWritten);
    ASSERT_EQ(samples, 256.0 * 256.0);

    FrameGrid grid;
    grid.xs = GridCoordinates(-12.8, 0.1, 256);
    grid.ys = grid.xs;
    const PointSourceTierPlan plan = PlanPointSourceTiers(options.parameters, points, grid, c.tier, 3, c.budget);
    EXPECT_EQ(plan.fft, c.decision);
    EXPECT_EQ(plan.fftRuns, c.decision == Decision::kTaken);
    EXPECT_EQ(plan.fftRuns, run.fftSamples > 0);
    EXPECT_NEAR(plan.fftShare, static_cast<double>(run.fftSamples) / samples, 0.01);
    EXPECT_NEAR(plan.tileShare, static_cast<double>(run.tileSamples) / samples, 0.05);
    EXPECT_NEAR(plan.phaseShare, static_cast<double>(run.phaseSamples + run.fallbackSamples) / samples, 0.05);
    EXPECT_EQ(plan.separableRuns, run.separableSamples > 0);
    if (plan.fftRuns) {
      // Its transforms are priced, the products are not, and its leftovers
      // (none here) are the exact phase's.
      EXPECT_EQ(plan.fftLength, 512);
      EXPECT_GT(plan.fftSeconds, 0.0);
      EXPECT_EQ(plan.fftThreads, 3);
      EXPECT_FALSE(plan.separableRuns);
      EXPECT_FALSE(plan.tileRuns);
      EXPECT_EQ(plan.tileProductTerms + plan.separableTerms, 0.0);
      EXPECT_GT(plan.fftShare, 0.99);
    }
    if (c.decision == Decision::kCannotRun) {
      EXPECT_FALSE(plan.tileRuns) << "forced, what the tier cannot take is the exact phase's alone";
      EXPECT_DOUBLE_EQ(plan.phaseShare, 1.0);
    }
  }
}

// At a focus of 200 m every phase lies beyond the vector sine's range: the
// exact phase sends every sample it gets on to the reference, and the plan,
// which cannot sample those sums, says so and falls back on the spread of
// unrelated phases.
TEST(PointSourceTierPlan, PhasesBeyondTheSinesRangeGoToTheReference) {
  const TierCase c{"Far", 20, 10.0, 0.02, 32, PointSourceTier::kPhase, false, false, 0, 0, 1};
  const std::unique_ptr<ObjectMask> mask = SquareOf(c.side);
  RunOptions options = OptionsOf(c, 2);
  options.parameters.focus = 200000.0;
  HologramRaster kept;
  options.keepRaster = &kept;
  NullSurface surface;
  const RunSummary run = SynthesizePixels(options, *mask, surface);
  ASSERT_TRUE(run.ok()) << run.error;
  ASSERT_EQ(run.fallbackSamples, run.samplesWritten);
  FrameGrid grid;
  grid.xs = GridCoordinates(0.0, c.delta, c.samples);
  grid.ys = grid.xs;
  const PointSourceTierPlan plan =
      PlanPointSourceTiers(options.parameters, GatherObjectPoints(*mask), grid, PointSourceTier::kPhase, 2);
  EXPECT_FALSE(plan.phaseInRange);
  EXPECT_EQ(plan.sampledSums, 0);
  EXPECT_DOUBLE_EQ(plan.phaseShare, 1.0);
  EXPECT_DOUBLE_EQ(plan.referenceShare, 1.0);
  EXPECT_DOUBLE_EQ(plan.referenceTerms, static_cast<double>(run.samplesWritten * run.objectPoints));
}

// No object point, and a grid without samples: nothing to take, nothing to do.
TEST(PointSourceTierPlan, OfNothing) {
  SynthesisParameters p;
  FrameGrid grid;
  grid.xs = GridCoordinates(0.0, 0.1, 8);
  grid.ys = grid.xs;
  const PointSourceTierPlan none = PlanPointSourceTiers(p, {}, grid, PointSourceTier::kAuto, 2);
  EXPECT_EQ(none.samples, 64);
  EXPECT_FALSE(none.separableRuns);
  EXPECT_FALSE(none.tileRuns);
  EXPECT_EQ(none.phaseTerms + none.separableTerms + none.tileProductTerms, 0.0);
  const PointSourceTierPlan empty = PlanPointSourceTiers(p, {{0, 0}, {1, 0}}, FrameGrid{}, PointSourceTier::kAuto, 2);
  EXPECT_EQ(empty.samples, 0);
  EXPECT_EQ(empty.phaseTerms + empty.separableTerms + empty.tileProductTerms, 0.0);
}

}  // namespace
}  // namespace tessarine

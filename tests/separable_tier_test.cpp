// The separable and tile tiers' bounds, sample by sample: on sampled scenes
// each tier's sum lies within its bound of the reference engine's double sum
// and of a 256-bit sum of the sines of the exact phases; the largest ratio seen
// is recorded. Where one point sits far off the axis the residual of the
// separable split dominates, and its bound must be close to the real error
// there, not merely safe. Every instruction set's copy of each product gives
// the same bits.

#include "synthesis/engine/separable_tier.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "synthesis/engine/separable_product.h"
#include "synthesis/engine/simd_targets.h"
#include "synthesis/engine/tile_product.h"
#include "synthesis/detail/run_frame.h"
#include "synthesis/engine/tile_tier.h"
#include "synthesis/point_source.h"

namespace tessarine::detail {
namespace {

// sum_p sin(k sqrt(F^2 + (xo - x)^2 + (yo - y)^2)) on the very doubles, to 256
// bits, rounded once.
double ExactPhaseSum(const std::vector<MaskCell>& points, double sizePixels, double k, double focus, double x,
                     double y) {
  mpfr_t sum, u, v, d, t;
  mpfr_inits2(256, sum, u, v, d, t, static_cast<mpfr_ptr>(nullptr));
  mpfr_set_zero(sum, 1);
  for (const MaskCell& p : points) {
    mpfr_set_d(u, static_cast<double>(p.i) / sizePixels, MPFR_RNDN);
    mpfr_sub_d(u, u, x, MPFR_RNDN);
    mpfr_set_d(v, static_cast<double>(p.j) / sizePixels, MPFR_RNDN);
    mpfr_sub_d(v, v, y, MPFR_RNDN);
    mpfr_sqr(u, u, MPFR_RNDN);
    mpfr_sqr(v, v, MPFR_RNDN);
    mpfr_set_d(d, focus, MPFR_RNDN);
    mpfr_sqr(d, d, MPFR_RNDN);
    mpfr_add(d, d, u, MPFR_RNDN);
    mpfr_add(d, d, v, MPFR_RNDN);
    mpfr_sqrt(d, d, MPFR_RNDN);
    mpfr_mul_d(t, d, k, MPFR_RNDN);
    mpfr_sin(t, t, MPFR_RNDN);
    mpfr_add(sum, sum, t, MPFR_RNDN);
  }
  const double result = mpfr_get_d(sum, MPFR_RNDN);
  mpfr_clears(sum, u, v, d, t, static_cast<mpfr_ptr>(nullptr));
  return result;
}

struct BoundCase {
  std::string name;
  double focus, lengthWave, sizePixels;
  std::vector<MaskCell> points;  // column order, rows ascending within a column
  double xMin, yMin, delta;
  int columns, rows;
};
void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

std::vector<MaskCell> Block(std::int32_t i0, std::int32_t j0, std::int32_t width, std::int32_t height, int step) {
  std::vector<MaskCell> cells;
  for (std::int32_t i = i0; i < i0 + width; i += step) {
    for (std::int32_t j = j0; j < j0 + height; j += step) cells.push_back({i, j});
  }
  return cells;
}

struct Ratios {
  double toReference = 0.0, toExact = 0.0, toRealPart = 0.0;
};

// Every sample of the case's grid: the tier's sum against both sums.
Ratios LargestRatios(const BoundCase& c) {
  RunOptions options;
  options.parameters.focus = c.focus;
  options.parameters.lengthWave = c.lengthWave;
  options.parameters.sizePixels = c.sizePixels;
  const DerivedConstants constants = ComputeDerivedConstants(options.parameters);
  FrameGrid grid;
  double x = c.xMin, y = c.yMin;
  for (int n = 0; n < c.columns; ++n, x = x + c.delta) grid.xs.push_back(x);
  for (int n = 0; n < c.rows; ++n, y = y + c.delta) grid.ys.push_back(y);
  const std::unique_ptr<SeparableTier> tier = SeparableTier::Prepare(options.parameters, constants, c.points, grid, 2);
  EXPECT_NE(tier, nullptr);
  if (tier == nullptr) return {};
  SeparableTier::Scratch scratch = tier->MakeScratch();
  std::vector<double> sums(grid.ys.size()), bounds(grid.ys.size());
  const double k = constants.waveNumber;
  const std::complex<double> ik = k * constants.imaginaryUnit;
  Ratios largest;
  for (const double column : grid.xs) {
    tier->SumColumn(column, scratch, sums, bounds);
    for (std::size_t r = 0; r < grid.ys.size(); ++r) {
      std::complex<double> reference(0.0, 0.0);
      for (const MaskCell& p : c.points) {
        reference += PointSourceContribution(p.i, p.j, column, grid.ys[r], c.sizePixels, c.focus, ik);
      }
      const double exact = ExactPhaseSum(c.points, c.sizePixels, k, c.focus, column, grid.ys[r]);
      EXPECT_TRUE(std::isfinite(bounds[r]));
      const double toReference = std::abs(sums[r] - reference.imag()) / bounds[r];
      const double toExact = std::abs(sums[r] - exact) / bounds[r];
      EXPECT_LE(toReference, 1.0) << "x = " << column << ", y = " << grid.ys[r];
      EXPECT_LE(toExact, 1.0) << "x = " << column << ", y = " << grid.ys[r];
      largest.toReference = std::max(largest.toReference, toReference);
      largest.toExact = std::max(largest.toExact, toExact);
    }
  }
  return largest;
}

class SeparableBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(SeparableBound, HoldsAgainstTheReferenceAndTheExactPhases) {
  const Ratios largest = LargestRatios(GetParam());
  RecordProperty("largest_ratio_to_reference", std::to_string(largest.toReference));
  RecordProperty("largest_ratio_to_exact", std::to_string(largest.toExact));
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, SeparableBound,
    ::testing::Values(
        // The kind of object the tier is for: a square of 400 points, 2 mm wide.
        BoundCase{"SmallSquare", 2500.0, 0.00066, 10.0, Block(0, 0, 20, 20, 1), -0.4, -0.4, 0.1, 24, 24},
        // Object and window 20 mm apart: the split's residual is most of the bound.
        BoundCase{"FarOffAxis", 2500.0, 0.00066, 4.0, Block(0, 0, 12, 12, 3), 15.0, 15.0, 0.5, 16, 16},
        // A short focus and a larger object: large bounds, still holding.
        BoundCase{"NearAndLarge", 300.0, 0.0005, 1.0, Block(0, 0, 20, 20, 4), -5.0, -5.0, 1.0, 16, 16},
        // Below-zero focus and wavelength.
        BoundCase{"NegativeOptics", -2500.0, -0.00066, 10.0, Block(3, 2, 10, 14, 2), 0.0, 0.0, 0.2, 12, 12},
        // Far away: phases near 10^10 rad, reduced exactly.
        BoundCase{"FarFocus", 1.0e6, 0.00063, 0.5, Block(0, 0, 20, 20, 5), -2.0, -2.0, 0.5, 10, 10}),
    [](const auto& paramInfo) { return paramInfo.param.name; });

// The tile tier on the case's grid, cut into tiles of at most `side` columns
// and rows: its sums against both sums, where it takes the tile; with `real`,
// the real parts it forms for phase levels against the reference's too.
// With `weighted`, the points get grey amplitudes (some 0, some 1, one
// negative) and random phases, and the reference forms each term as it does:
// the phase added to the exponent, the amplitude multiplied in.
Ratios LargestTileRatios(const BoundCase& c, std::size_t side, int rank, int* tilesTaken, bool real = false,
                         bool weighted = false) {
  std::vector<MaskCell> points = c.points;
  if (weighted) {
    std::mt19937_64 random(41);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (std::size_t p = 0; p < points.size(); ++p) {
      points[p].amplitude = p % 5 == 0 ? 1.0 : (p % 7 == 0 ? 0.0 : (p == 3 ? -0.5 : unit(random)));
      points[p].phase = 2.0 * M_PI * unit(random);
    }
  }
  RunOptions options;
  options.parameters.focus = c.focus;
  options.parameters.lengthWave = c.lengthWave;
  options.parameters.sizePixels = c.sizePixels;
  const DerivedConstants constants = ComputeDerivedConstants(options.parameters);
  std::vector<double> xs, ys;
  double x = c.xMin, y = c.yMin;
  for (int n = 0; n < c.columns; ++n, x = x + c.delta) xs.push_back(x);
  for (int n = 0; n < c.rows; ++n, y = y + c.delta) ys.push_back(y);
  const std::unique_ptr<TileTier> tier = TileTier::Prepare(options.parameters, constants, points, BestSineSumKernel());
  EXPECT_NE(tier, nullptr);
  if (tier == nullptr) return {};
  TileTier::Scratch scratch = tier->MakeScratch();
  std::vector<double> sums(TileTier::kSide * TileTier::kSide), bounds(sums.size()), reals(real ? sums.size() : 0);
  const double k = constants.waveNumber;
  const std::complex<double> ik = k * constants.imaginaryUnit;
  Ratios largest;
  *tilesTaken = 0;
  for (std::size_t c0 = 0; c0 < xs.size(); c0 += side) {
    const std::size_t width = std::min(side, xs.size() - c0);
    for (std::size_t r0 = 0; r0 < ys.size(); r0 += side) {
      const std::size_t height = std::min(side, ys.size() - r0);
      const std::span<const double> tileXs(xs.data() + c0, width), tileYs(ys.data() + r0, height);
      if (!tier->SumTile(tileXs, tileYs, scratch, sums, bounds, true, rank, reals)) continue;
      ++*tilesTaken;
      for (std::size_t i = 0; i < width; ++i) {
        for (std::size_t j = 0; j < height; ++j) {
          std::complex<double> reference(0.0, 0.0);
          for (const MaskCell& p : points) {
            if (p.amplitude == 1.0 && p.phase == 0.0) {
              reference += PointSourceContribution(p.i, p.j, tileXs[i], tileYs[j], c.sizePixels, c.focus, ik);
              continue;
            }
            const double xo = p.i / c.sizePixels - tileXs[i], yo = p.j / c.sizePixels - tileYs[j];
            std::complex<double> t = std::sqrt(std::complex<double>(xo * xo + yo * yo + c.focus * c.focus, 0.0)) * ik;
            if (p.phase != 0.0) t = std::complex<double>(t.real(), t.imag() + p.phase);
            std::complex<double> term = std::exp(t);
            if (p.amplitude != 1.0) term = p.amplitude * term;
            reference += term;
          }
          const double exact =
              weighted ? reference.imag() : ExactPhaseSum(c.points, c.sizePixels, k, c.focus, tileXs[i], tileYs[j]);
          const double sum = sums[i * height + j], bound = bounds[i * height + j];
          if (!std::isfinite(bound)) continue;  // a sample with no bound certifies nothing
          const double toReference = std::abs(sum - reference.imag()) / bound;
          const double toExact = std::abs(sum - exact) / bound;
          EXPECT_LE(toReference, 1.0) << "x = " << tileXs[i] << ", y = " << tileYs[j];
          EXPECT_LE(toExact, 1.0) << "x = " << tileXs[i] << ", y = " << tileYs[j];
          largest.toReference = std::max(largest.toReference, toReference);
          largest.toExact = std::max(largest.toExact, toExact);
          if (real) {
            const double toRealPart = std::abs(reals[i * height + j] - reference.real()) / bound;
            EXPECT_LE(toRealPart, 1.0) << "real part, x = " << tileXs[i] << ", y = " << tileYs[j];
            largest.toRealPart = std::max(largest.toRealPart, toRealPart);
          }
        }
      }
    }
  }
  return largest;
}

class TileBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(TileBound, HoldsAgainstTheReferenceAndTheExactPhases) {
  for (const int rank : {1, 2}) {
    for (const std::size_t side : {std::size_t{5}, std::size_t{16}}) {
      SCOPED_TRACE(::testing::Message() << "rank " << rank << ", tiles of " << side);
      int taken = 0;
      const Ratios largest = LargestTileRatios(GetParam(), side, rank, &taken);
      EXPECT_GT(taken, 0);
      const std::string key = "rank" + std::to_string(rank) + "_side" + std::to_string(side);
      RecordProperty("largest_ratio_to_reference_" + key, std::to_string(largest.toReference));
      RecordProperty("largest_ratio_to_exact_" + key, std::to_string(largest.toExact));
    }
  }
}

// The real parts the tiles form for phase levels, at both ranks, and both
// parts with weighted points.
TEST_P(TileBound, HoldsForTheRealPartsAndForWeightedPointsAgainstTheReference) {
  for (const bool weighted : {false, true}) {
    for (const int rank : {1, 2}) {
      for (const std::size_t side : {std::size_t{5}, std::size_t{16}}) {
        SCOPED_TRACE(::testing::Message()
                     << (weighted ? "weighted, " : "") << "rank " << rank << ", tiles of " << side);
        int taken = 0;
        const Ratios largest = LargestTileRatios(GetParam(), side, rank, &taken, true, weighted);
        EXPECT_GT(taken, 0);
        RecordProperty(std::string(weighted ? "weighted_" : "") + "largest_ratio_rank" + std::to_string(rank) +
                           "_side" + std::to_string(side),
                       std::to_string(std::max(largest.toReference, largest.toRealPart)));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, TileBound,
    ::testing::Values(
        // A large object: 300 mm across at a focus of 2500 mm.
        BoundCase{"LargeSquare", 2500.0, 0.00066, 0.333, Block(0, 0, 100, 100, 9), 0.0, 0.0, 0.0078125, 20, 20},
        // Samples among the points and far from them.
        BoundCase{"AmongThePoints", 2500.0, 0.00066, 1.0, Block(0, 0, 40, 40, 5), 10.0, 10.0, 0.25, 24, 24},
        BoundCase{"FarOffAxis", 2500.0, 0.00066, 4.0, Block(0, 0, 12, 12, 3), 15.0, 15.0, 0.5, 16, 16},
        // A short focus: large mixed derivatives, large bounds, still holding.
        BoundCase{"NearAndLarge", 300.0, 0.0005, 1.0, Block(0, 0, 20, 20, 4), -5.0, -5.0, 0.2, 16, 16},
        BoundCase{"NegativeOptics", -2500.0, -0.00066, 1.0, Block(3, 2, 30, 34, 3), 0.0, 0.0, 0.05, 12, 12}),
    [](const auto& paramInfo) { return paramInfo.param.name; });

TEST(SeparableBoundTightness, OnePointFarOffAxisComesNearItsBound) {
  // With one point the only error beyond rounding is the residual rho: the
  // sine moves by rho |cos theta|. Over a patch 30 to 31 mm off the axis in
  // both directions, rho is within 15% of its bound k u^2 v^2 / (4 F^3) and
  // theta turns through many cycles, so the largest ratio is near the largest
  // |cos|: a bound twice as large as it needs to be would show here.
  const BoundCase c{"OnePoint", 1000.0, 0.00066, 1.0, {{0, 0}}, 30.0, 30.0, 0.05, 20, 20};
  const Ratios largest = LargestRatios(c);
  RecordProperty("largest_ratio_to_exact", std::to_string(largest.toExact));
  EXPECT_GT(largest.toExact, 0.5);
}

TEST(SeparableProduct, EveryInstructionSetGivesTheSameBits) {
  // The bound is derived for one order of operations without contraction;
  // each copy must keep it, lane by lane and in the loop's tail.
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> value(-3.0, 3.0);
  const std::size_t columns = 13, rows = 37;
  std::vector<double> xr(columns), xi(columns), zr(columns * rows), zi(columns * rows);
  for (double& v : xr) v = value(random);
  for (double& v : xi) v = value(random);
  for (double& v : zr) v = value(random);
  for (double& v : zi) v = value(random);
  std::vector<double> baseR(rows), baseI(rows);
  AccumulateSeparableProductBaseline(xr.data(), xi.data(), zr.data(), zi.data(), columns, rows, baseR.data(),
                                     baseI.data());
  // The baseline against the loop written out here.
  for (std::size_t r = 0; r < rows; ++r) {
    double tr = 0.0, ti = 0.0;
    for (std::size_t a = 0; a < columns; ++a) {
      const double pr = xr[a] * zr[a * rows + r], qr = xi[a] * zi[a * rows + r];
      const double pi = xr[a] * zi[a * rows + r], qi = xi[a] * zr[a * rows + r];
      tr = tr + (pr - qr);
      ti = ti + (pi + qi);
    }
    EXPECT_EQ(baseR[r], tr);
    EXPECT_EQ(baseI[r], ti);
  }
  const struct {
    const char* name;
    bool available;
    void (*product)(const double*, const double*, const double*, const double*, std::size_t, std::size_t, double*,
                    double*);
  } copies[] = {{"avx2", ProcessorRuns(SimdTarget::kAvx2), &AccumulateSeparableProductAvx2},
                {"avx512", ProcessorRuns(SimdTarget::kAvx512), &AccumulateSeparableProductAvx512},
                {"chosen", true, &AccumulateSeparableProduct}};
  for (const auto& copy : copies) {
    if (!copy.available) continue;
    SCOPED_TRACE(copy.name);
    std::vector<double> tr(rows, 99.0), ti(rows, 99.0);
    copy.product(xr.data(), xi.data(), zr.data(), zi.data(), columns, rows, tr.data(), ti.data());
    EXPECT_EQ(tr, baseR);
    EXPECT_EQ(ti, baseI);
  }
}

TEST(TileProduct, EveryInstructionSetGivesTheSameBits) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  // Between them the shapes reach every register block of every instruction
  // set: groups of four columns and the one, two or three left over; rows in
  // blocks of four, two and one vectors (2, 4 or 8 doubles each) and the rows
  // past the last whole vector.
  const struct {
    std::size_t columns, points, rows, lda;
  } shapes[] = {{9, 19, 37, 23}, {7, 5, 59, 5}, {2, 33, 64, 40}, {3, 1, 3, 1}};
  for (const auto& shape : shapes) {
    const std::size_t columns = shape.columns, points = shape.points, rows = shape.rows, lda = shape.lda;
    SCOPED_TRACE(testing::Message() << columns << " columns, " << rows << " rows");
    std::vector<double> ar(columns * lda), ai(columns * lda), br(points * rows), bi(points * rows);
    for (std::vector<double>* v : {&ar, &ai, &br, &bi}) {
      for (double& e : *v) e = value(random);
    }
    std::vector<double> base(columns * rows, 0.5);
    AccumulateTileProductBaseline(ar.data(), ai.data(), lda, br.data(), bi.data(), columns, points, rows, base.data());
    for (std::size_t c = 0; c < columns; ++c) {
      for (std::size_t r = 0; r < rows; ++r) {
        double t = 0.5;  // the product adds to what is there
        for (std::size_t p = 0; p < points; ++p) {
          const double first = ar[c * lda + p] * bi[p * rows + r], second = ai[c * lda + p] * br[p * rows + r];
          t = t + (first + second);
        }
        EXPECT_EQ(base[c * rows + r], t);
      }
    }
    const struct {
      const char* name;
      bool available;
      void (*product)(const double*, const double*, std::size_t, const double*, const double*, std::size_t, std::size_t,
                      std::size_t, double*);
    } copies[] = {{"avx2", ProcessorRuns(SimdTarget::kAvx2), &AccumulateTileProductAvx2},
                  {"avx512", ProcessorRuns(SimdTarget::kAvx512), &AccumulateTileProductAvx512},
                  {"chosen", true, &AccumulateTileProduct}};
    for (const auto& copy : copies) {
      if (!copy.available) continue;
      SCOPED_TRACE(copy.name);
      std::vector<double> s(columns * rows, 0.5);
      copy.product(ar.data(), ai.data(), lda, br.data(), bi.data(), columns, points, rows, s.data());
      EXPECT_EQ(s, base);
    }
  }
}

TEST(SimdTargets, EveryRowHasItsOwnCopyOfEachProductAndEachCopyThatRunsGivesTheBaselineBits) {
  // Driven by the table of instruction sets, so that a new row's copies are
  // tested as soon as they exist; a row handed another row's copy is caught
  // even where that copy gives the same bits.
  std::mt19937_64 random(13);
  std::uniform_real_distribution<double> value(-2.0, 2.0);
  const std::size_t columns = 6, points = 11, rows = 45, lda = 13;
  std::vector<double> xr(columns), xi(columns), zr(columns * rows), zi(columns * rows);
  std::vector<double> ar(columns * lda), ai(columns * lda), br(points * rows), bi(points * rows);
  for (std::vector<double>* v : {&xr, &xi, &zr, &zi, &ar, &ai, &br, &bi}) {
    for (double& e : *v) e = value(random);
  }
  std::vector<double> baseR(rows), baseI(rows), baseS(columns * rows, 0.25);
  AccumulateSeparableProductBaseline(xr.data(), xi.data(), zr.data(), zi.data(), columns, rows, baseR.data(),
                                     baseI.data());
  AccumulateTileProductBaseline(ar.data(), ai.data(), lda, br.data(), bi.data(), columns, points, rows, baseS.data());
  std::set<SeparableProduct*> separableCopies;
  std::set<TileProduct*> tileCopies;
  for (std::size_t t = 0; t < kSimdTargetCount; ++t) {
    const SimdTarget target = static_cast<SimdTarget>(t);
    SCOPED_TRACE(kSimdTargets[t].name);
    SeparableProduct* const separable = SeparableProductFor(target);
    TileProduct* const tile = TileProductFor(target);
    EXPECT_TRUE(separableCopies.insert(separable).second) << "the separable product's copy of another row";
    EXPECT_TRUE(tileCopies.insert(tile).second) << "the tile product's copy of another row";
    if (!ProcessorRuns(target)) continue;
    std::vector<double> tr(rows, 99.0), ti(rows, 99.0), s(columns * rows, 0.25);
    separable(xr.data(), xi.data(), zr.data(), zi.data(), columns, rows, tr.data(), ti.data());
    tile(ar.data(), ai.data(), lda, br.data(), bi.data(), columns, points, rows, s.data());
    EXPECT_EQ(tr, baseR);
    EXPECT_EQ(ti, baseI);
    EXPECT_EQ(s, baseS);
  }
  EXPECT_EQ(SeparableProductFor(SimdTarget::kBaseline), &AccumulateSeparableProductBaseline);
  EXPECT_EQ(TileProductFor(SimdTarget::kBaseline), &AccumulateTileProductBaseline);
}

TEST(TileTierPreparation, RefusesWhatItCannotSum) {
  RunOptions options;
  options.parameters.focus = 2500.0;
  options.parameters.lengthWave = 0.00066;
  options.parameters.sizePixels = 1.0;
  const DerivedConstants constants = ComputeDerivedConstants(options.parameters);
  const std::vector<MaskCell> eight = Block(0, 0, 2, 4, 1);
  EXPECT_NE(TileTier::Prepare(options.parameters, constants, eight, BestSineSumKernel()), nullptr);
  EXPECT_EQ(TileTier::Prepare(options.parameters, constants, Block(0, 0, 1, 7, 1), BestSineSumKernel()), nullptr)
      << "too few points";
  RunOptions noWave = options;
  noWave.parameters.lengthWave = 0.0;
  const DerivedConstants noWaveConstants = ComputeDerivedConstants(noWave.parameters);
  EXPECT_EQ(TileTier::Prepare(noWave.parameters, noWaveConstants, eight, BestSineSumKernel()), nullptr)
      << "an infinite wave number";
  RunOptions noSize = options;
  noSize.parameters.sizePixels = 0.0;
  EXPECT_EQ(
      TileTier::Prepare(noSize.parameters, ComputeDerivedConstants(noSize.parameters), eight, BestSineSumKernel()),
      nullptr)
      << "positions i / 0";
  // Phases beyond the kernel's sine: the tile is refused, even when forced.
  RunOptions far = options;
  far.parameters.focus = 1.0e6;
  const std::unique_ptr<TileTier> tier =
      TileTier::Prepare(far.parameters, ComputeDerivedConstants(far.parameters), eight, BestSineSumKernel());
  ASSERT_NE(tier, nullptr);
  TileTier::Scratch scratch = tier->MakeScratch();
  std::vector<double> sums(4), bounds(4);
  const std::vector<double> xs = {0.0, 0.1}, ys = {0.0, 0.1};
  EXPECT_FALSE(tier->SumTile(xs, ys, scratch, sums, bounds, true));
}

// The point-source frame's units: at least four a worker wherever the grid
// allows it, tiles no smaller than that asks, and blocks of whole columns
// that meet at the bytes of a 1-bit raster.
TEST(TileUnits, AtLeastFourAWorkerWhereTheGridAllows) {
  const auto count = [](std::size_t length, std::size_t part) { return (length + part - 1) / part; };
  for (const std::size_t workers : {1, 4, 8, 15, 64}) {
    for (const auto& [columns, rows] : std::vector<std::pair<std::size_t, std::size_t>>{
             {512, 512}, {1000, 1000}, {448, 448}, {64, 64}, {20, 20}, {5, 40}, {1000, 10}, {130, 2000}}) {
      SCOPED_TRACE(::testing::Message() << columns << " x " << rows << ", " << workers << " workers");
      const std::size_t wanted = 4 * workers;
      {
        const TileTier::Units tiles = TileTier::ChooseUnits(columns, rows, workers, true, false);
        ASSERT_GE(tiles.columns, TileTier::kSmallSide);
        ASSERT_GE(tiles.rows, TileTier::kSmallSide);
        EXPECT_LE(tiles.columns, TileTier::kSide);
        EXPECT_LE(tiles.rows, TileTier::kSide);
        const std::size_t units = count(columns, tiles.columns) * count(rows, tiles.rows);
        const std::size_t smallest = count(columns, TileTier::kSmallSide) * count(rows, TileTier::kSmallSide);
        if (smallest >= wanted) {
          EXPECT_GE(units, wanted);
        }
        if (count(columns, TileTier::kSide) * count(rows, TileTier::kSide) >= wanted) {
          EXPECT_EQ(tiles.columns, TileTier::kSide) << "whole tiles where they are enough";
          EXPECT_EQ(tiles.rows, TileTier::kSide);
        }
      }
      for (const bool tiles : {true, false}) {
        const TileTier::Units blocks = TileTier::ChooseUnits(columns, rows, workers, tiles, true);
        EXPECT_EQ(blocks.rows, 0u) << "the separable product sums whole columns";
        EXPECT_LE(blocks.columns, TileTier::kSide);
        if (blocks.columns > 1) {
          EXPECT_EQ(blocks.columns % 8, 0u);
        }
        if (columns >= 8 * wanted) {
          EXPECT_GE(count(columns, blocks.columns), wanted);
          EXPECT_GE(blocks.columns, 8u);
        }
      }
    }
  }
}

// A 64 x 64 tile and what Certify makes of its pending samples, against the
// reference's own sums.
struct CertifyScene {
  std::vector<MaskCell> points;
  double sizePixels, delta;
  std::unique_ptr<TileTier> tier;
  std::vector<double> xs, ys;
  std::vector<Colour> reference;  // [c * 64 + r]

  CertifyScene(std::vector<MaskCell> cells, double size, double step)
      : points(std::move(cells)), sizePixels(size), delta(step) {
    SynthesisParameters p;
    p.focus = 2500.0;
    p.lengthWave = 0.00066;
    p.sizePixels = sizePixels;
    const DerivedConstants constants = ComputeDerivedConstants(p);
    tier = TileTier::Prepare(p, constants, points, BestSineSumKernel());
    double v = 0.0;
    for (std::size_t n = 0; n < TileTier::kSide; ++n, v = v + delta) xs.push_back(v);
    ys = xs;
    const std::complex<double> ik = constants.waveNumber * constants.imaginaryUnit;
    for (const double x : xs) {
      for (const double y : ys) {
        std::complex<double> sum(0.0, 0.0);
        for (const MaskCell& q : points) sum += PointSourceContribution(q.i, q.j, x, y, sizePixels, p.focus, ik);
        reference.push_back(PhaseColour(sum));
      }
    }
  }

  // Certify on the pending samples; checks every colour it gives and every
  // sample it leaves, and returns how many it certified.
  std::int64_t Run(std::vector<char>& pending) const {
    TileTier::Scratch scratch = tier->MakeScratch();
    const std::vector<char> before = pending;
    std::vector<Colour> out(before.size(), 0x123456);
    const Colour binary[] = {kBlack, kWhite};
    const std::int64_t certified = tier->Certify(xs, ys, pending, out, scratch, false, TileTier::Decide{binary});
    std::int64_t cleared = 0;
    for (std::size_t at = 0; at < pending.size(); ++at) {
      if (before[at] != 0 && pending[at] == 0) {
        ++cleared;
        EXPECT_EQ(out[at], reference[at]) << "sample " << at;
      } else {
        EXPECT_EQ(pending[at], before[at]) << "sample " << at;
        EXPECT_EQ(out[at], Colour{0x123456}) << "sample " << at << " was written but not certified";
      }
    }
    EXPECT_EQ(cleared, certified);
    return certified;
  }
};

TEST(TileCertify, SplitsATileWhoseBoundFailsIntoSmallerOnes) {
  // 400 points over 120 mm, samples 0.4 mm apart: a 64 x 64 tile spans 25 mm,
  // where its bound is far too large; 16 x 16 tiles certify most samples.
  const CertifyScene scene(Block(0, 0, 40, 40, 2), 0.333, 0.4);
  ASSERT_NE(scene.tier, nullptr);
  TileTier::Scratch scratch = scene.tier->MakeScratch();
  std::vector<double> sums(TileTier::kSide * TileTier::kSide), bounds(sums.size());
  EXPECT_FALSE(scene.tier->SumTile(scene.xs, scene.ys, scratch, sums, bounds)) << "the whole tile should fail";
  std::vector<char> pending(sums.size(), 1);
  const std::int64_t certified = scene.Run(pending);
  EXPECT_GT(certified * 10, static_cast<std::int64_t>(pending.size()) * 8);
  RecordProperty("certified", std::to_string(certified) + " of " + std::to_string(pending.size()));
}

TEST(TileCertify, LeavesAFewSamplesToTheExactPhaseAndTakesAClumpOfThem) {
  // W1's object and grid, where a whole tile certifies nearly everything.
  const CertifyScene scene(Block(0, 0, 31, 31, 1), 0.333, 1.0 / 128.0);
  ASSERT_NE(scene.tier, nullptr);
  const std::size_t side = TileTier::kSide;
  {
    std::vector<char> pending(side * side, 0);
    pending[3 * side + 60] = pending[40 * side + 2] = pending[63 * side + 63] = 1;
    EXPECT_EQ(scene.Run(pending), 0) << "three samples cost less one by one than a tile over them";
  }
  {
    std::vector<char> pending(side * side, 0);
    for (std::size_t c = 20; c < 32; ++c) {
      for (std::size_t r = 40; r < 52; ++r) pending[c * side + r] = 1;
    }
    EXPECT_GT(scene.Run(pending), 12 * 12 * 9 / 10) << "a 12 x 12 clump costs less as a tile";
  }
}

TEST(SeparableTierPreparation, RefusesWhatItCannotSum) {
  RunOptions options;
  options.parameters.focus = 2500.0;
  options.parameters.lengthWave = 0.00066;
  options.parameters.sizePixels = 10.0;
  const DerivedConstants constants = ComputeDerivedConstants(options.parameters);
  FrameGrid grid{{0.0, 0.1}, {0.0, 0.1}};
  EXPECT_EQ(SeparableTier::Prepare(options.parameters, constants, {}, grid, 1), nullptr) << "no point";
  RunOptions noFocus = options;
  noFocus.parameters.focus = 0.0;
  EXPECT_EQ(SeparableTier::Prepare(noFocus.parameters, ComputeDerivedConstants(noFocus.parameters), {{1, 1}}, grid, 1),
            nullptr)
      << "the split divides by F^3";
  RunOptions noWave = options;
  noWave.parameters.lengthWave = 0.0;
  const DerivedConstants noWaveConstants = ComputeDerivedConstants(noWave.parameters);
  EXPECT_EQ(SeparableTier::Prepare(noWave.parameters, noWaveConstants, {{1, 1}}, grid, 1), nullptr)
      << "an infinite wave number";
  // More row factors than it holds: rows x object columns beyond 2^24.
  FrameGrid tall;
  tall.xs = {0.0};
  tall.ys.assign(1 << 15, 0.0);
  std::vector<MaskCell> wide;
  for (std::int32_t i = 0; i < 1000; ++i) wide.push_back({i, 0});
  EXPECT_EQ(SeparableTier::Prepare(options.parameters, constants, wide, tall, 1), nullptr);
  EXPECT_NE(SeparableTier::Prepare(options.parameters, constants, {{1, 1}}, grid, 1), nullptr);
}

}  // namespace
}  // namespace tessarine::detail

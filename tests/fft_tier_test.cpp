// The FFT tier's two foundations, each against an independent computation:
// the lattice rule (which set-ups it accepts, and what it suggests for the
// rest) and the radix-2 transform (its weights and its error against a long
// double DFT, within Higham's bound). That the tier writes the reference's
// file, and that a wrong tier is caught, engine_equivalence_test shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "synthesis/engine/certify.h"
#include "synthesis/engine/fft_lattice.h"
#include "synthesis/engine/fft_tier.h"
#include "synthesis/engine/fast_engine.h"
#include "synthesis/engine/radix2_stages.h"
#include "synthesis/engine/tier_test_hooks.h"
#include "synthesis/hologram_raster.h"
#include "synthesis/point_source.h"
#include "synthesis/engine/simd_targets.h"
#include "synthesis/synthesis_run.h"

namespace tessarine {
namespace {

struct LatticeCase {
  const char* name;
  double sizePixels, delta;
  bool commensurate;
  std::int64_t steps, denominator;
  const char* reason;  // a part of it; "" when commensurate
  const char* suggestion;  // the whole of it, or ""
};

TEST(FftLattice, AcceptsWholePitchesAndSuggestsTheNearestForTheRest) {
  const LatticeCase cases[] = {
      {"the example: 0.25 mm over 0.025", 4.0, 0.025, true, 10, 1, "", ""},
      {"one step", 10.0, 0.1, true, 1, 1, "", ""},
      {"the dense scene", 20.0, 0.01, true, 5, 1, "", ""},
      {"a third as written in doubles", 1.0 / 3.0, 0.05, true, 60, 1, "", ""},
      {"two and a half steps: 5 / 2", 40.0, 0.01, true, 5, 2, "", ""},
      {"half a step: 1 / 2", 200.0, 0.01, true, 1, 2, "", ""},
      {"four thirds of a step: 4 / 3", 75.0, 0.01, true, 4, 3, "", ""},
      {"five quarters of a step: 5 / 4", 80.0, 0.01, true, 5, 4, "", ""},
      {"twelve fifths: b = 5 is not taken", 1.0 / 0.024, 0.01, false, 2, 1, "not a whole number",
       "a size-pixels of 50 instead of 41.666666666666664 would allow the FFT tier"},
      {"3.99 instead of 4", 3.99, 0.025, false, 10, 1, "not a whole number",
       "a size-pixels of 4 instead of 3.99 would allow the FFT tier"},
      {"the built-in 0.333", 0.333, 0.1, false, 30, 1, "drifts up to",
       "a size-pixels of 0.3333333333333333 instead of 0.333 would allow the FFT tier"},
      {"a pitch below half a step: m = 0, and 2 / 5 not taken", 100.0, 0.025, false, 0, 1, "1 at the least is needed",
       "a size-pixels of 40 instead of 100 would allow the FFT tier"},
      {"two and a half steps, a little off", 40.0004, 0.01, false, 2, 1, "not a whole number",
       "a size-pixels of 50 instead of 40.0004 would allow the FFT tier"},
      {"a delta of 0", 4.0, 0.0, false, 0, 1, "must be finite", ""},
  };
  for (const LatticeCase& c : cases) {
    SCOPED_TRACE(c.name);
    SynthesisParameters p;
    p.focus = 2500.0;
    p.lengthWave = 0.00066;
    p.sizePixels = c.sizePixels;
    p.delta = c.delta;
    p.xMin = -6.4;
    p.yMin = -6.4;
    const double delta = p.delta > 0.0 ? p.delta : 1.0;
    const std::vector<double> xs = GridCoordinates(p.xMin, delta, 512), ys = GridCoordinates(p.yMin, delta, 512);
    const FftLattice lattice = CheckFftLattice(p, ComputeDerivedConstants(p).waveNumber, xs, ys, 0, 23, 0, 23);
    EXPECT_EQ(lattice.commensurate, c.commensurate) << lattice.reason;
    EXPECT_EQ(lattice.steps, c.steps);
    EXPECT_EQ(lattice.denominator, c.denominator);
    EXPECT_NE(lattice.reason.find(c.reason), std::string::npos) << lattice.reason;
    EXPECT_EQ(lattice.reason.empty(), c.commensurate);
    EXPECT_EQ(lattice.suggestion, c.suggestion);
    if (c.commensurate) {
      // The drift of 512 repeated additions and of 24 rounded divisions:
      // some units in the last place of a few millimetres, never zero.
      EXPECT_GT(lattice.errorX, 0.0);
      EXPECT_LT(lattice.errorX, 1e-12);
      EXPECT_LE(lattice.latticeTerm, lattice.roundingTerm);
    }
  }
}

TEST(FftLattice, ThePlanFormMeasuresTheGridAndTheMaskAsTheRunDoes) {
  SynthesisParameters p;
  p.sizePixels = 4.0;
  p.delta = 0.025;
  p.xMin = p.yMin = -6.4;
  ObjectMask mask;
  mask.maskWidth = mask.maskHeight = 24;
  mask.at(2, 3) = 1;
  mask.at(20, 17) = 1;
  const std::vector<double> xs = GridCoordinates(p.xMin, p.delta, 512), ys = GridCoordinates(p.yMin, p.delta, 300);
  const FftLattice run = CheckFftLattice(p, ComputeDerivedConstants(p).waveNumber, xs, ys, 2, 20, 3, 17);
  const FftLattice plan = CheckFftLattice(p, 512, 300, mask);
  EXPECT_TRUE(plan.commensurate);
  EXPECT_EQ(plan.errorX, run.errorX);
  EXPECT_EQ(plan.errorY, run.errorY);
  EXPECT_EQ(plan.largestU, run.largestU);
  EXPECT_EQ(plan.largestV, run.largestV);
  // The farthest offset: the grid's first column against the object's last, at 5 mm.
  EXPECT_NEAR(plan.largestU, 5.0 - xs.front(), 1e-9);
  mask.at(2, 3) = 0;
  mask.at(20, 17) = 0;
  const FftLattice none = CheckFftLattice(p, 512, 300, mask);
  EXPECT_FALSE(none.commensurate) << "no object point";
  EXPECT_TRUE(none.empty);
  EXPECT_EQ(none.suggestion, "");
  EXPECT_FALSE(plan.empty);
}

// The DFT in long double, term by term, with the angle reduced exactly.
std::vector<std::complex<long double>> SlowDft(const std::vector<double>& re, const std::vector<double>& im,
                                               bool inverse) {
  const std::size_t n = re.size();
  std::vector<std::complex<long double>> out(n);
  const long double twoPi = 6.283185307179586476925286766559005768L;
  for (std::size_t k = 0; k < n; ++k) {
    std::complex<long double> sum = 0;
    for (std::size_t j = 0; j < n; ++j) {
      const long double angle =
          (inverse ? 1 : -1) * twoPi * static_cast<long double>((j * k) % n) / static_cast<long double>(n);
      sum += std::complex<long double>(re[j], im[j]) * std::complex<long double>(cosl(angle), sinl(angle));
    }
    out[k] = sum;
  }
  return out;
}

TEST(Radix2Fft, TransformsWithinHighamsBoundAndItsWeightsWithinMu) {
  std::mt19937_64 engine(11);
  for (const std::size_t n : {1u, 2u, 4u, 8u, 64u, 512u}) {
    SCOPED_TRACE(n);
    const detail::Radix2Fft fft(n);
    // The weights against the library's polar form (itself within an ulp).
    for (std::size_t j = 0; j < n / 2; ++j) {
      const std::complex<double> w =
          std::polar(1.0, -6.283185307179586 * static_cast<double>(j) / static_cast<double>(n));
      EXPECT_NEAR(fft.WeightRe(j), w.real(), 4e-16) << j;
      EXPECT_NEAR(fft.WeightIm(j), w.imag(), 4e-16) << j;
    }
    for (const bool inverse : {false, true}) {
      std::vector<double> re(n), im(n);
      for (std::size_t j = 0; j < n; ++j) {
        re[j] = static_cast<double>(engine() >> 11) * 0x1p-53 - 0.5;
        im[j] = static_cast<double>(engine() >> 11) * 0x1p-53 - 0.5;
      }
      const std::vector<std::complex<long double>> exact = SlowDft(re, im, inverse);
      fft.Transform(re.data(), im.data(), inverse);
      long double error2 = 0, norm2 = 0;
      for (std::size_t k = 0; k < n; ++k) {
        error2 += std::norm(std::complex<long double>(re[k], im[k]) - exact[k]);
        norm2 += std::norm(exact[k]);
      }
      const double t = std::log2(static_cast<double>(n));
      const double mu = detail::Radix2Fft::TwiddleError();
      const double eta = mu + detail::Gamma(4.0) * (detail::kSqrt2 + mu);
      const double bound = t * eta / (1.0 - t * eta);
      EXPECT_LE(static_cast<double>(std::sqrt(error2)), bound * static_cast<double>(std::sqrt(norm2)) + 1e-300)
          << (inverse ? "inverse" : "forward");
    }
  }
}

// sin and cos in 113 bits by their series (|x| <= pi: 60 terms reach far
// below 2^-113 of the largest term), against which the weights' claim is
// checked: each part within 2^-53 + 2^-62 of the true value.
__extension__ typedef __float128 Quad;

void QuadSinCos(Quad x, Quad& s, Quad& c) {
  Quad term = x, sum = x;
  for (int n = 1; n < 60; ++n) {
    term = -term * x * x / static_cast<Quad>((2 * n) * (2 * n + 1));
    sum += term;
  }
  s = sum;
  term = 1;
  sum = 1;
  for (int n = 1; n < 60; ++n) {
    term = -term * x * x / static_cast<Quad>((2 * n - 1) * (2 * n));
    sum += term;
  }
  c = sum;
}

TEST(Radix2Fft, EveryWeightIsWithinTheErrorTheBoundAssumes) {
  // 2 pi to 113 bits, as the sum of two doubles and a third.
  const Quad twoPi = static_cast<Quad>(6.283185307179586) + static_cast<Quad>(2.4492935982947064e-16) +
      static_cast<Quad>(-5.989539619436679e-33);
  const double claim = 0x1p-53 + 0x1p-62;
  EXPECT_LE(detail::kSqrt2 * claim, detail::Radix2Fft::TwiddleError());
  double worst = 0.0;
  for (const std::size_t n : {2u, 8u, 1024u, 32768u}) {
    const detail::Radix2Fft fft(n);
    for (std::size_t j = 0; j < n / 2; ++j) {
      Quad s = 0, c = 0;
      QuadSinCos(twoPi * static_cast<Quad>(j) / static_cast<Quad>(n), s, c);
      const Quad er = static_cast<Quad>(fft.WeightRe(j)) - c, ei = static_cast<Quad>(fft.WeightIm(j)) + s;
      worst = std::max({worst, static_cast<double>(er < 0 ? -er : er), static_cast<double>(ei < 0 ? -ei : ei)});
    }
  }
  EXPECT_LE(worst, claim);
  EXPECT_GT(worst, 0x1p-56) << "the weights are rounded: some error must show";
  ::testing::Test::RecordProperty("worst_weight_error", std::to_string(worst));
}

struct SumScene {
  const char* name;
  double focus, sizePixels, delta, xMin, yMin;
  int columns, rows, maskSide;
  double density;
};

// A forced FFT tier's sum and bound at every sample of a scene's grid, and
// the reference's own double sum there.
struct SumsAndBounds {
  std::vector<double> sums, bounds, reference;
};

SumsAndBounds RunSumScene(const SumScene& s) {
  RunOptions options;
  options.parameters.focus = s.focus;
  options.parameters.sizePixels = s.sizePixels;
  options.parameters.delta = s.delta;
  options.parameters.xMin = s.xMin;
  options.parameters.xMax = s.xMin + (s.columns - 0.5) * s.delta;
  options.parameters.yMin = s.yMin;
  options.parameters.yMax = s.yMin + (s.rows - 0.5) * s.delta;
  options.blankSize = HologramSize{.grid = true};
  HologramRaster raster;
  options.keepRaster = &raster;
  options.tier = PointSourceTier::kFft;
  options.threads = 2;
  ObjectMask mask;
  mask.maskWidth = mask.maskHeight = s.maskSide;
  std::mt19937_64 engine(3);
  for (std::int32_t i = 0; i < s.maskSide; ++i) {
    for (std::int32_t j = 0; j < s.maskSide; ++j) {
      mask.at(i, j) = static_cast<double>(engine() >> 11) * 0x1p-53 < s.density ? 1 : 0;
    }
  }
  SumsAndBounds out;
  detail::TierTestHooks& hooks = detail::TierTesting();
  hooks.fftSums = &out.sums;
  hooks.fftBounds = &out.bounds;
  NullSurface surface;
  const RunSummary summary = detail::FastPixels(options, mask, surface);
  hooks.fftSums = hooks.fftBounds = nullptr;
  EXPECT_TRUE(summary.ok()) << summary.error;
  EXPECT_TRUE(summary.warnings.empty()) << summary.warnings.front();

  const std::vector<MaskCell> points = GatherObjectPoints(mask);
  const DerivedConstants constants = ComputeDerivedConstants(options.parameters);
  const std::complex<double> ik = constants.waveNumber * constants.imaginaryUnit;
  const std::vector<double> xs = GridCoordinates(s.xMin, s.delta, s.columns);
  const std::vector<double> ys = GridCoordinates(s.yMin, s.delta, s.rows);
  for (std::size_t c = 0; c < xs.size(); ++c) {
    for (std::size_t r = 0; r < ys.size(); ++r) {
      std::complex<double> sum(0.0, 0.0);
      for (const MaskCell& p : points) {
        sum += PointSourceContribution(p.i, p.j, xs[c], ys[r], s.sizePixels, s.focus, ik);
      }
      out.reference.push_back(sum.imag());
    }
  }
  return out;
}

TEST(FftTier, EverySumLiesWithinItsBoundOfTheReferencesSum) {
  // The reference's own double sum at every sample against the tier's sum
  // and bound: the bound must hold everywhere, and the tier must be near the
  // reference (its error a small part of the bound, which is mostly the
  // reference's own rounding).
  const SumScene scenes[] = {
      {"dense random, m = 5", 2500.0, 20.0, 0.01, -0.4, -0.3, 96, 80, 40, 0.4},
      {"near the focus, m = 2", 300.0, 8.0, 0.0625, -1.0, -1.0, 64, 64, 20, 1.0},
      {"m = 60, a third as written", 2500.0, 1.0 / 3.0, 0.05, -6.0, -6.0, 64, 64, 10, 0.5},
      // Odd counts everywhere: the last pair of the grid's rows and of the
      // mask's has one row only, and the batches of pairs are not full.
      {"m = 1, odd grid and mask", 2500.0, 20.0, 0.05, -0.9, -0.7, 45, 37, 13, 0.5},
      // The transform no larger than the convolution: the columns read run to
      // its last (64 = 34 + 2 x 15), and every point is there, so the object
      // reaches its corners.
      {"m = 2, the convolution filling L", 300.0, 8.0, 0.0625, -1.0, -1.0, 34, 33, 16, 1.0},
      // Fractions of a step: four classes of points on lattices of 5 steps,
      // nine on lattices of 4, an odd mask leaving the classes unequal.
      {"5 / 2 steps, dense random", 2500.0, 40.0, 0.01, -0.4, -0.3, 96, 80, 40, 0.4},
      {"4 / 3 of a step near the focus, odd mask", 300.0, 75.0, 0.01, -0.31, -0.2, 61, 47, 17, 0.7},
  };
  for (const SumScene& s : scenes) {
    SCOPED_TRACE(s.name);
    const SumsAndBounds run = RunSumScene(s);
    ASSERT_EQ(run.sums.size(), static_cast<std::size_t>(s.columns * s.rows));
    ASSERT_EQ(run.bounds.size(), run.sums.size());
    double worst = 0.0;
    for (std::size_t at = 0; at < run.sums.size(); ++at) {
      const double error = std::abs(run.sums[at] - run.reference[at]);
      ASSERT_LE(error, run.bounds[at]) << "sample " << at;
      worst = std::max(worst, error / run.bounds[at]);
    }
    EXPECT_GT(worst, 0.0);
    EXPECT_LT(worst, 0.1);
    ::testing::Test::RecordProperty(std::string("worst_error_over_bound ") + s.name, std::to_string(worst));
  }
}

TEST(FftTier, AClassKernelOneStepOffLeavesSumsOutsideTheirBounds) {
  // The second class of a pitch of 5 / 2 steps convolved with its kernel
  // moved by one step, as an origin off by a step would: its sums are those
  // of the wrong offsets, far outside the bound at many samples.
  const SumScene scene = {"5 / 2 steps", 2500.0, 40.0, 0.01, -0.4, -0.3, 96, 80, 40, 0.4};
  detail::TierTestHooks& hooks = detail::TierTesting();
  hooks.fftClassShift = 1;
  const SumsAndBounds run = RunSumScene(scene);
  hooks.fftClassShift = 0;
  ASSERT_EQ(run.sums.size(), run.reference.size());
  std::size_t outside = 0;
  for (std::size_t at = 0; at < run.sums.size(); ++at) {
    outside += std::abs(run.sums[at] - run.reference[at]) > run.bounds[at] ? 1 : 0;
  }
  EXPECT_GT(outside * 2, run.sums.size());
}

// The stages' weights as the transform lays them out: the h weights of the
// stage of half-width h from index h - 1 on.
std::pair<std::vector<double>, std::vector<double>> StageWeights(std::size_t n) {
  std::vector<double> wr(n - 1), wi(n - 1);
  for (std::size_t h = 1; h < n; h *= 2) {
    const detail::Radix2Fft stage(2 * h);
    for (std::size_t j = 0; j < h; ++j) {
      wr[h - 1 + j] = stage.WeightRe(j);
      wi[h - 1 + j] = stage.WeightIm(j);
    }
  }
  return {wr, wi};
}

TEST(Radix2Stages, EveryCopyTheProcessorRunsGivesTheBaselinesBits) {
  // 4096 points: every stage's loop runs vector lanes and a remainder.
  const std::size_t n = 4096;
  const auto [wr, wi] = StageWeights(n);
  std::mt19937_64 engine(5);
  std::vector<double> re(n), im(n);
  for (std::size_t j = 0; j < n; ++j) {
    re[j] = static_cast<double>(engine() >> 11) * 0x1p-53 - 0.5;
    im[j] = static_cast<double>(engine() >> 11) * 0x1p-53 - 0.5;
  }
  for (const double sign : {1.0, -1.0}) {
    std::vector<double> baseRe = re, baseIm = im;
    detail::RunRadix2StagesBaseline(baseRe.data(), baseIm.data(), wr.data(), wi.data(), n, sign);
    int copies = 0;
    for (std::size_t t = 1; t < detail::kSimdTargetCount; ++t) {
      const auto target = static_cast<detail::SimdTarget>(t);
      if (!detail::ProcessorRuns(target)) continue;
      SCOPED_TRACE(detail::RowOf(target).name);
      std::vector<double> copyRe = re, copyIm = im;
      detail::Radix2StagesFor(target)(copyRe.data(), copyIm.data(), wr.data(), wi.data(), n, sign);
      EXPECT_EQ(copyRe, baseRe);
      EXPECT_EQ(copyIm, baseIm);
      ++copies;
    }
    ::testing::Test::RecordProperty("copies_compared", copies);
  }
  EXPECT_EQ(detail::Radix2StagesFor(detail::SimdTarget::kBaseline), &detail::RunRadix2StagesBaseline);
}

TEST(Radix2Stages, TheBatchedStagesGiveEachTransformTheSingleStagesBits) {
  // kRadix2Batch transforms of 512 points, interleaved, against each one
  // alone through the baseline's single stages: every copy of the batched
  // stages, the baseline's too, must give each lane exactly those bits.
  const std::size_t n = 512, B = detail::kRadix2Batch;
  const auto [wr, wi] = StageWeights(n);
  std::mt19937_64 engine(7);
  std::vector<double> re(n * B), im(n * B);
  for (double& v : re) v = static_cast<double>(engine() >> 11) * 0x1p-53 - 0.5;
  for (double& v : im) v = static_cast<double>(engine() >> 11) * 0x1p-53 - 0.5;
  for (const double sign : {1.0, -1.0}) {
    std::vector<double> wantRe(n * B), wantIm(n * B);
    for (std::size_t k = 0; k < B; ++k) {
      std::vector<double> xr(n), xi(n);
      for (std::size_t i = 0; i < n; ++i) {
        xr[i] = re[i * B + k];
        xi[i] = im[i * B + k];
      }
      detail::RunRadix2StagesBaseline(xr.data(), xi.data(), wr.data(), wi.data(), n, sign);
      for (std::size_t i = 0; i < n; ++i) {
        wantRe[i * B + k] = xr[i];
        wantIm[i * B + k] = xi[i];
      }
    }
    int copies = 0;
    for (std::size_t t = 0; t < detail::kSimdTargetCount; ++t) {
      const auto target = static_cast<detail::SimdTarget>(t);
      if (!detail::ProcessorRuns(target)) continue;
      SCOPED_TRACE(detail::RowOf(target).name);
      std::vector<double> gotRe = re, gotIm = im;
      detail::Radix2BatchFor(target)(gotRe.data(), gotIm.data(), wr.data(), wi.data(), n, sign);
      EXPECT_EQ(gotRe, wantRe);
      EXPECT_EQ(gotIm, wantIm);
      ++copies;
    }
    EXPECT_GE(copies, 1);
  }
  EXPECT_EQ(detail::Radix2BatchFor(detail::SimdTarget::kBaseline), &detail::RunRadix2BatchBaseline);
}

TEST(FftTier, ASecondRunWithTheSameOpticsReusesTheKernelsTransform) {
  // Three runs in one process: the second has the first's optics and grid
  // and must take the kept kernel transform, with the same sums to the bit
  // and the same raster; the others change one thing the kernel depends on
  // each (the grid's first row, the focus, the kernel's phase) and must make
  // their own.
  RunOptions options;
  options.parameters.focus = 2500.0;
  options.parameters.sizePixels = 20.0;
  options.parameters.delta = 0.01;
  options.parameters.xMin = -0.4;
  options.parameters.xMax = -0.4 + 63.5 * 0.01;
  options.parameters.yMin = -0.3;
  options.parameters.yMax = -0.3 + 47.5 * 0.01;
  options.blankSize = HologramSize{.grid = true};
  options.tier = PointSourceTier::kFft;
  options.threads = 2;
  ObjectMask mask;
  mask.maskWidth = mask.maskHeight = 24;
  std::mt19937_64 engine(11);
  for (std::int32_t i = 0; i < 24; ++i) {
    for (std::int32_t j = 0; j < 24; ++j) mask.at(i, j) = engine() % 3 == 0 ? 1 : 0;
  }
  detail::TierTestHooks& hooks = detail::TierTesting();
  struct Outcome {
    std::vector<double> sums;
    HologramRaster raster;
    std::size_t reuses;
  };
  auto run = [&](const RunOptions& o) {
    Outcome out;
    RunOptions kept = o;
    kept.keepRaster = &out.raster;
    hooks.fftSums = &out.sums;
    const std::size_t before = hooks.fftKernelReuses;
    NullSurface surface;
    const RunSummary summary = detail::FastPixels(kept, mask, surface);
    hooks.fftSums = nullptr;
    EXPECT_TRUE(summary.ok()) << summary.error;
    EXPECT_GT(summary.fftSamples, 0);
    out.reuses = hooks.fftKernelReuses - before;
    return out;
  };
  detail::ClearFftKernelCache();
  const Outcome first = run(options);
  EXPECT_EQ(first.reuses, 0u) << "nothing was kept before the first run";
  const Outcome second = run(options);
  EXPECT_EQ(second.reuses, 1u);
  EXPECT_EQ(second.sums, first.sums);
  auto bytes = [](const HologramRaster& raster) {
    std::vector<std::uint8_t> all;
    for (std::int32_t y = 0; y < raster.picture.height(); ++y) {
      const std::span<const std::uint8_t> row = raster.picture.row(y);
      all.insert(all.end(), row.begin(), row.end());
    }
    return all;
  };
  EXPECT_FALSE(bytes(first.raster).empty());
  EXPECT_EQ(bytes(second.raster), bytes(first.raster));

  RunOptions shifted = options;
  shifted.parameters.yMin += options.parameters.delta;
  shifted.parameters.yMax += options.parameters.delta;
  EXPECT_EQ(run(shifted).reuses, 0u) << "another first row";
  RunOptions nearer = options;
  nearer.parameters.focus = 2400.0;
  EXPECT_EQ(run(nearer).reuses, 0u) << "another focus";
  hooks.fftPhaseError = 1e-3;
  EXPECT_EQ(run(nearer).reuses, 0u) << "another kernel phase";
  hooks.fftPhaseError = 0.0;
  // The one entry now holds the focus of 2400 without the phase error
  // dropped: the first optics are made again, then kept.
  EXPECT_EQ(run(options).reuses, 0u);
  const Outcome again = run(options);
  EXPECT_EQ(again.reuses, 1u);
  EXPECT_EQ(again.sums, first.sums);
  detail::ClearFftKernelCache();
  EXPECT_EQ(run(options).reuses, 0u) << "cleared";
}

}  // namespace
}  // namespace tessarine

// The vector sines and the certify bound that the fast point-source engine
// relies on, checked against 256-bit evaluations.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "synthesis/engine/certify.h"
#include "synthesis/engine/sine_sum.h"
#include "tests/precise_sine.h"

namespace tessarine::detail {
namespace {

std::vector<const SineSumKernel*> Kernels() {
  const SineSumKernel* kernels[8];
  const std::size_t count = AvailableSineSumKernels(kernels, 8);
  return {kernels, kernels + count};
}

// Arguments that stress the reduction: magnitudes from tiny to the limit, the
// phases holograms produce (about 2.4e7 rad), values next to multiples of pi and
// pi/2 (r near 0 and near the edge of the polynomial's range).
std::vector<double> Arguments() {
  std::mt19937_64 random(20261220);
  std::vector<double> theta = {
      0.0,          -0.0,          1e-300,    -1e-300, 1e-8, 0.5, 1.0, 1.5707963267948966, 2.0, 3.0, 3.141592653589793,
      1073741824.0, -1073741824.0, 23799000.5};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 20000; ++i) {
    const double magnitude = std::pow(2.0, -20.0 + 50.0 * unit(random));  // up to 2^30
    theta.push_back((unit(random) < 0.5 ? -1.0 : 1.0) * magnitude);
  }
  for (int i = 0; i < 5000; ++i) {
    const double m = std::floor(unit(random) * 3e8);
    theta.push_back(std::nextafter(m * M_PI, 0.0));
    theta.push_back(m * M_PI + M_PI / 2);
  }
  for (int i = 0; i < 5000; ++i) theta.push_back(2.3e7 + unit(random) * 1e6);
  return theta;
}

TEST(FastSine, EveryKernelFormsThePhasesAsTheReferenceDoes) {
  // The tile tier's factors take their phases from the kernel; its bound
  // counts on them being the reference's own, bit for bit, in every lane and
  // in the tail past the last full vector.
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> position(-40.0, 40.0);
  for (const std::size_t n : {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{19}}) {
    std::vector<double> xo(n), yo(n);
    for (std::size_t p = 0; p < n; ++p) {
      xo[p] = position(random);
      yo[p] = position(random);
    }
    const double x = 1.25, y = -3.5, focus = 2500.0, k = 9519.977738151;
    for (const SineSumKernel* kernel : Kernels()) {
      SCOPED_TRACE(std::string(kernel->name) + ", " + std::to_string(n) + " points");
      std::vector<double> out(n);
      kernel->phases(xo.data(), yo.data(), n, x, y, focus * focus, k, out.data());
      for (std::size_t p = 0; p < n; ++p) {
        // The reference's order: the two squares, then the focus's, the root,
        // the wave number.
        const double d2 = (xo[p] - x) * (xo[p] - x) + (yo[p] - y) * (yo[p] - y) + focus * focus;
        EXPECT_EQ(out[p], std::sqrt(d2) * k) << "point " << p;
      }
    }
  }
}

TEST(FastSine, EveryKernelStaysWithinItsClaimedError) {
  const std::vector<double> theta = Arguments();
  std::vector<double> out(theta.size());
  for (const SineSumKernel* kernel : Kernels()) {
    SCOPED_TRACE(kernel->name);
    kernel->sines(theta.data(), out.data(), theta.size());
    double worst = 0.0, worstAt = 0.0;
    for (std::size_t i = 0; i < theta.size(); ++i) {
      const double error = std::abs(out[i] - testing::PreciseSin(theta[i]));
      if (error > worst) {
        worst = error;
        worstAt = theta[i];
      }
    }
    EXPECT_LE(worst, kernel->sineError) << "at theta = " << worstAt;
    // The claim is a bound, not a description; record what was seen.
    char seen[32];
    std::snprintf(seen, sizeof seen, "%.3g", worst);
    RecordProperty(std::string(kernel->name) + "_worst_error", seen);
  }
}

TEST(FastSine, NaNAndOutOfRangePhasesAreFlagged) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double focusSquared, k;
    bool flagged;
  } cases[] = {{"ordinary", 2500.0 * 2500.0, 9520.0, false},
               {"beyond the range", 1e8 * 1e8, 9520.0, true},
               {"infinite wave number", 2500.0 * 2500.0, inf, true},
               {"NaN", std::numeric_limits<double>::quiet_NaN(), 1.0, true},
               {"negative wave number", 2500.0 * 2500.0, -9520.0, false}};
  // 19 points: full vectors and a partial last one on every kernel.
  std::vector<double> xo(19), yo(19);
  for (int p = 0; p < 19; ++p) {
    xo[p] = 0.1 * p;
    yo[p] = -0.05 * p;
  }
  for (const SineSumKernel* kernel : Kernels()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kernel->name) + ", " + c.name);
      bool flagged = false;
      const double sum = kernel->sumSines(xo.data(), yo.data(), xo.size(), 1.0, 2.0, c.focusSquared, c.k, &flagged);
      EXPECT_EQ(flagged, c.flagged);
      if (!c.flagged) {
        EXPECT_TRUE(std::isfinite(sum));
      }
    }
    // One bad point in the partial tail is not lost among the lanes left out.
    std::vector<double> bad = xo;
    bad[18] = std::numeric_limits<double>::quiet_NaN();
    bool flagged = false;
    kernel->sumSines(bad.data(), yo.data(), bad.size(), 1.0, 2.0, 2500.0 * 2500.0, 9520.0, &flagged);
    EXPECT_TRUE(flagged) << kernel->name;
  }
}

TEST(SineSumKernels, EveryRowHasItsOwnKernelNamedAsTheRowAndRunsTakeTheBestRow) {
  // The kernels follow the table of instruction sets: one kernel for each row,
  // offered where the processor runs the row, in the table's order, and runs
  // use the kernel of the row that every other vector kernel takes too.
  std::set<const SineSumKernel*> distinct;
  std::vector<const SineSumKernel*> running;
  for (std::size_t t = 0; t < kSimdTargetCount; ++t) {
    const SimdTarget target = static_cast<SimdTarget>(t);
    const SineSumKernel& kernel = SineSumKernelFor(target);
    EXPECT_STREQ(kernel.name, kSimdTargets[t].name);
    distinct.insert(&kernel);
    if (ProcessorRuns(target)) running.push_back(&kernel);
  }
  EXPECT_EQ(distinct.size(), kSimdTargetCount);
  EXPECT_EQ(Kernels(), running);
  EXPECT_EQ(&BestSineSumKernel(), &SineSumKernelFor(BestSimdTarget()));
  // Asked for fewer than there are, it still says how many.
  const SineSumKernel* first[1] = {};
  EXPECT_EQ(AvailableSineSumKernels(first, 1), running.size());
  EXPECT_EQ(first[0], &kBaselineSineSum);
}

TEST(FastSine, EveryKernelsCosineStaysWithinTheClaimedError) {
  const std::vector<double> theta = Arguments();
  std::vector<double> out(theta.size());
  for (const SineSumKernel* kernel : Kernels()) {
    SCOPED_TRACE(kernel->name);
    kernel->cosines(theta.data(), out.data(), theta.size());
    double worst = 0.0, worstAt = 0.0;
    for (std::size_t i = 0; i < theta.size(); ++i) {
      const double error = std::abs(out[i] - testing::PreciseCos(theta[i]));
      if (error > worst) {
        worst = error;
        worstAt = theta[i];
      }
    }
    EXPECT_LE(worst, kernel->sineError) << "at theta = " << worstAt;
    char seen[32];
    std::snprintf(seen, sizeof seen, "%.3g", worst);
    RecordProperty(std::string(kernel->name) + "_worst_cosine_error", seen);
  }
}

// The reference's weighted sum at a sample: each point's term formed as the
// reference forms it (the phase added to the exponent, the amplitude
// multiplied in, each only where it is not 0 or 1), added in mask order.
std::complex<double> WeightedReferenceSum(const std::vector<double>& xo, const std::vector<double>& yo,
                                          const std::vector<double>& amplitude, const std::vector<double>& phase,
                                          double x, double y, double focusSquared, double k) {
  std::complex<double> sum(0.0, 0.0);
  const std::complex<double> ik(0.0, k);
  for (std::size_t p = 0; p < xo.size(); ++p) {
    const double d2 = (xo[p] - x) * (xo[p] - x) + (yo[p] - y) * (yo[p] - y) + focusSquared;
    std::complex<double> t = std::sqrt(std::complex<double>(d2, 0.0)) * ik;
    if (phase[p] != 0.0) t = std::complex<double>(t.real(), t.imag() + phase[p]);
    std::complex<double> term = std::exp(t);
    if (amplitude[p] != 1.0) term = amplitude[p] * term;
    sum += term;
  }
  return sum;
}

// The weighted bound covers both parts of the distance to the reference's
// sum, for unit weights too (null arrays), and grows with the amplitudes'
// sum: faint points make it small.
TEST(WeightedPointSourceBound, CoversBothPartsOfTheDistanceToTheReferenceSum) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double focusSquared = 2500.0 * 2500.0, k = (2.0 * 3.1415) / 0.00066;
  for (const SineSumKernel* kernel : Kernels()) {
    SCOPED_TRACE(kernel->name);
    for (const std::size_t n : {1u, 3u, 16u, 17u, 100u, 961u, 10000u}) {
      for (const bool weighted : {false, true}) {
        for (int trial = 0; trial < 10; ++trial) {
          std::vector<double> xo(n), yo(n), amplitude(n, 1.0), phase(n, 0.0);
          double amplitudeSum = 0.0;
          for (std::size_t p = 0; p < n; ++p) {
            xo[p] = 20.0 * unit(random);
            yo[p] = 20.0 * unit(random);
            if (weighted) {
              // Grey amplitudes, some of them 0 and some 1; random phases in [0, 2 pi).
              amplitude[p] = p % 7 == 0 ? 1.0 : (p % 11 == 0 ? 0.0 : 0.01 * unit(random));
              phase[p] = 2.0 * M_PI * unit(random);
            }
            amplitudeSum += amplitude[p];
          }
          const double x = 10.0 * unit(random), y = 10.0 * unit(random);
          bool flagged = false;
          double sines = 0.0, cosines = 0.0;
          kernel->sumTerms(xo.data(), yo.data(), weighted ? amplitude.data() : nullptr,
                           weighted ? phase.data() : nullptr, n, x, y, focusSquared, k, &sines, &cosines, &flagged);
          ASSERT_FALSE(flagged);
          const std::complex<double> reference = WeightedReferenceSum(xo, yo, amplitude, phase, x, y, focusSquared, k);
          const double bound = WeightedPointSourceBound(n, amplitudeSum, kernel->sineError);
          ASSERT_LE(std::abs(sines - reference.imag()), bound) << "n = " << n;
          ASSERT_LE(std::abs(cosines - reference.real()), bound) << "n = " << n;
          if (!weighted) {
            // Unit weights: the sines are the very sum sumSines forms.
            EXPECT_EQ(sines, kernel->sumSines(xo.data(), yo.data(), n, x, y, focusSquared, k, &flagged));
          }
        }
      }
    }
  }
  // Faint points: the bound follows the amplitudes, not the count.
  EXPECT_LT(WeightedPointSourceBound(10000, 100.0, 0x1p-46), 0.02 * WeightedPointSourceBound(10000, 10000.0, 0x1p-46));
}

// The bound the engine certifies with must cover the true distance between a
// kernel's sum and the reference's: the C library's sines added in mask order.
TEST(PointSourceBound, CoversTheDistanceToTheReferenceSum) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (const SineSumKernel* kernel : Kernels()) {
    SCOPED_TRACE(kernel->name);
    for (const std::size_t n : {1u, 2u, 7u, 16u, 100u, 961u, 10000u}) {
      for (int trial = 0; trial < 20; ++trial) {
        std::vector<double> xo(n), yo(n);
        for (std::size_t p = 0; p < n; ++p) {
          xo[p] = 20.0 * unit(random);
          yo[p] = 20.0 * unit(random);
        }
        const double x = 10.0 * unit(random), y = 10.0 * unit(random);
        const double focusSquared = 2500.0 * 2500.0, k = (2.0 * 3.1415) / 0.00066;
        bool flagged = false;
        const double fast = kernel->sumSines(xo.data(), yo.data(), n, x, y, focusSquared, k, &flagged);
        ASSERT_FALSE(flagged);
        double reference = 0.0;
        for (std::size_t p = 0; p < n; ++p) {
          const double dx = xo[p] - x, dy = yo[p] - y;
          const double theta = std::sqrt(dx * dx + dy * dy + focusSquared) * k;
          reference += std::sin(theta);
        }
        const double bound = PointSourceBound(n, kernel->sineError);
        ASSERT_LE(std::abs(fast - reference), bound) << "n = " << n;
        // Sums of n unit phasors' sines are typically sqrt(n / 2) in size; a bound
        // a millionth of that leaves nearly every sample certified.
        EXPECT_LT(bound, 1e-6 * std::sqrt(static_cast<double>(n) / 2.0));
      }
    }
  }
}

// The worst case for summation: every sine close to 1, so that the partial sums
// grow as large as they can and every rounding counts fully.
TEST(PointSourceBound, HoldsWhereEverySineIsNearlyOne) {
  for (const SineSumKernel* kernel : Kernels()) {
    SCOPED_TRACE(kernel->name);
    const std::size_t n = 4096;
    // theta = pi/2 + 2 pi m: after the reduction by pi, r lies at the edge of
    // the polynomial's range.
    std::vector<double> xo(n, 0.0), yo(n, 0.0);
    const double k = 1.0;
    double focus = 1.5707963267948966 + 2.0 * M_PI * 4000000.0;
    bool flagged = false;
    const double fast = kernel->sumSines(xo.data(), yo.data(), n, 0.0, 0.0, focus * focus, k, &flagged);
    ASSERT_FALSE(flagged);
    double reference = 0.0;
    const double theta = std::sqrt(focus * focus) * k;
    for (std::size_t p = 0; p < n; ++p) reference += std::sin(theta);
    EXPECT_GT(reference, 4095.0);
    EXPECT_LE(std::abs(fast - reference), PointSourceBound(n, kernel->sineError));
  }
}

TEST(RectangleBoundFactor, GrowsWithEveryCountItDependsOn) {
  const double base = RectangleBoundFactor(100, 10, 10);
  EXPECT_GT(RectangleBoundFactor(200, 10, 10), base);
  EXPECT_GT(RectangleBoundFactor(100, 20, 10), base);
  EXPECT_GT(RectangleBoundFactor(100, 10, 20), base);
  // Above the plain sum of the two gamma terms it is built from.
  EXPECT_GT(base, Gamma(101.0) + Gamma(31.0));
  EXPECT_LT(base, 1e-12);
}

}  // namespace
}  // namespace tessarine::detail

/*
 * Checks the rectangle term from its parts upwards: the sign and absolute-value conversions, then
 * the edge function, then the product of edge differences along u and v. Each kernel is built from
 * a parameter set and the constants derived from it, and some tests then change sizePixels
 * directly. Comparisons are exact where symmetry or a zero offset fixes the result, and use
 * tolerances where only approximate values are known.
 */
#include "synthesis/rectangle_kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace tessarine {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Tells -0.0 from 0.0, which operator== treats as equal.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

RectangleKernel BuiltInKernel() {
  const SynthesisParameters p;
  return MakeRectangleKernel(p, ComputeDerivedConstants(p));
}

TEST(ConversionFunctions, Table) {
  struct Case {
    double x;
    // The two expected columns differ only at zero, where signHalf is 0.5 and sign is 0. NaN is
    // expected to give -1, like a negative number.
    double signHalf, sign;
  } cases[] = {{3.0, 1, 1}, {0.0, 0.5, 0}, {-0.0, 0.5, 0}, {-2.0, -1, -1}, {kNaN, -1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(SignHalfComplex(c.x), std::complex<double>(c.signHalf, 0.0));
    EXPECT_EQ(SignComplex(c.x), std::complex<double>(c.sign, 0.0));
    EXPECT_EQ(SignHalfComplex(c.x).imag(), 0.0);
  }
  EXPECT_EQ(AbsComplex(3.0), std::complex<double>(3.0, 0.0));
  EXPECT_EQ(AbsComplex(-2.0), std::complex<double>(2.0, 0.0));
  // Zero keeps its sign: -0 >= 0 holds, so nothing replaces it.
  EXPECT_TRUE(SameBits(AbsComplex(-0.0).real(), -0.0));
  EXPECT_TRUE(SameBits(AbsComplex(0.0).real(), 0.0));
  // NaN has to survive in the real part, so that a degenerate input stays visible in later
  // results.
  EXPECT_TRUE(std::isnan(AbsComplex(kNaN).real()));
  EXPECT_EQ(AbsComplex(kNaN).imag(), 0.0);
}

TEST(EdgeTerm, IsExactlyOneHalfAtZeroForFiniteNonZeroScales) {
  const RectangleKernel kernel = BuiltInKernel();
  for (const std::complex<double> c :
       {kernel.kernelScale, std::complex<double>(2.0, -3.0), std::complex<double>(-1e-8, 0.0)}) {
    SCOPED_TRACE(c);
    EXPECT_EQ(EdgeTerm(0.0, c, kernel), std::complex<double>(0.5, 0.0));
    // Negative zero must count as zero: taken as a negative offset it would give about -0.5.
    EXPECT_EQ(EdgeTerm(-0.0, c, kernel), std::complex<double>(0.5, 0.0));
  }
}

TEST(EdgeTerm, IsOddAwayFromZeroAndJumpsAtZero) {
  const RectangleKernel kernel = BuiltInKernel();
  const std::complex<double> c = kernel.kernelScale;
  // The offsets run from almost zero to far outside the edge, with 0.1665 being half the built-in
  // sizePixels.
  for (const double u : {1e-300, 1e-9, 0.0123, 0.1, 0.1665, 1.0, 7.5, 100.0, 1e6}) {
    SCOPED_TRACE(u);
    const std::complex<double> plus = EdgeTerm(u, c, kernel), minus = EdgeTerm(-u, c, kernel);
    // Equal as values: where a part is zero, 0 - (+0) and 0 - (-0) are both +0.
    EXPECT_EQ(minus, -plus);
  }
  // Approaching zero from above: towards (0.5, 0), the value at zero; from below
  // towards (-0.5, 0).
  EXPECT_NEAR(EdgeTerm(1e-9, c, kernel).real(), 0.5, 1e-6);
  // The limits differ by 1 across zero, so an offset that rounds to the wrong side of an edge
  // changes a factor by about 1.
  EXPECT_NEAR(EdgeTerm(-1e-9, c, kernel).real(), -0.5, 1e-6);
  EXPECT_NEAR(EdgeTerm(1e-9, c, kernel).imag(), 0.0, 1e-6);
}

// Values of the built-in set-up (focus 2500, wavelength 0.00066, beta 3,
// sizePixels 0.333, pi taken as 3.1415), known to about two digits.
TEST(RectangleKernel, WorkedValuesOfTheBuiltInSetUp) {
  const RectangleKernel kernel = BuiltInKernel();
  const std::complex<double> c = kernel.kernelScale;
  const std::complex<double> g01 = EdgeTerm(0.1, c, kernel);
  EXPECT_NEAR(g01.real(), 0.58, 0.005);
  EXPECT_NEAR(g01.imag(), -0.07, 0.005);
  const std::complex<double> g1 = EdgeTerm(1.0, c, kernel);
  EXPECT_NEAR(g1.real(), 1.12, 0.005);
  EXPECT_NEAR(g1.imag(), -0.1, 0.005);
  // Far beyond an edge the function settles at 1, so two distant edges nearly cancel when
  // subtracted.
  EXPECT_LT(std::abs(EdgeTerm(100.0, c, kernel) - std::complex<double>(1.0, 0.0)), 0.003);
  // Here h = 0.333 / 2 = 0.1665. By oddness each factor is g(h) - g(-h) = 2 g(h), so the term at
  // the centre is 4 g(h)^2, with g(h) about 0.63 - 0.10i.
  const std::complex<double> r00 = RectangleTerm(0.0, 0.0, kernel);
  EXPECT_NEAR(r00.real(), 1.55, 0.005);
  EXPECT_NEAR(r00.imag(), -0.51, 0.005);
  // Both edges lie on the same side of the offset: each factor is g(1.1665) - g(0.8335), a small
  // difference, and the product of two such factors is smaller still.
  const std::complex<double> r11 = RectangleTerm(1.0, 1.0, kernel);
  EXPECT_LT(std::abs(r11.real()), 0.04);
  EXPECT_LT(std::abs(r11.imag()), 0.04);
}

TEST(RectangleTerm, ZeroSizeIsExactlyZeroAndNegativeSizeTheSameAsPositive) {
  RectangleKernel kernel = BuiltInKernel();
  for (const auto& [u, v] : {std::pair{0.0, 0.0}, std::pair{0.3, -1.7}, std::pair{-25.0, 4.0}}) {
    SCOPED_TRACE(::testing::Message() << u << ", " << v);
    kernel.sizePixels = 0.0;
    // With h = 0 both edges of a factor coincide, so it subtracts a value from itself and leaves
    // exactly zero.
    EXPECT_EQ(RectangleTerm(u, v, kernel), std::complex<double>(0.0, 0.0));
    kernel.sizePixels = 0.5;
    const std::complex<double> positive = RectangleTerm(u, v, kernel);
    kernel.sizePixels = -0.5;
    // A negative size swaps u + h with u - h. Negating both factors leaves their product unchanged
    // to the last bit, hence the exact comparison.
    EXPECT_EQ(RectangleTerm(u, v, kernel), positive) << "both factors change sign";
  }
}

TEST(RectangleTerm, AnOffsetOnAnEdgeUsesTheValueAtZero) {
  RectangleKernel kernel = BuiltInKernel();
  kernel.sizePixels = 0.5;  // h = 0.25, so u - h is exactly 0 at u = 0.25
  const std::complex<double> c = kernel.kernelScale;
  const std::complex<double> half(0.5, 0.0);
  const std::complex<double> onEdge = EdgeTerm(0.5, c, kernel) - half;
  const std::complex<double> inside = EdgeTerm(0.25, c, kernel) - EdgeTerm(-0.25, c, kernel);
  EXPECT_EQ(RectangleTerm(0.25, 0.0, kernel), onEdge * inside);
  // Now v + h is 0 at the lower edge, so the fixed half is the first operand instead of the
  // second.
  EXPECT_EQ(RectangleTerm(0.0, -0.25, kernel), inside * (half - EdgeTerm(-0.5, c, kernel)));
  // The sign parts of a factor: 0.5 on the upper edge, 1.5 on the lower, 2 inside.
  EXPECT_NEAR(onEdge.real(), 0.5, 0.3);
  // The tolerances are wide because the rest of each factor shifts the real part by several tenths
  // at such small offsets.
  EXPECT_NEAR(inside.real(), 2.0, 0.9);
}

TEST(RectangleTerm, DegenerateSetUpsGiveNaN) {
  struct Case {
    const char* name;
    double focus, lengthWave, beta;
  } cases[] = {{"zero focus", 0.0, 0.00066, 3.0},
               {"zero wavelength", 2500.0, 0.0, 3.0},
               {"zero beta", 2500.0, 0.00066, 0.0},
               {"negative product", -2500.0, 0.00066, 3.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SynthesisParameters p;
    p.focus = c.focus;
    p.lengthWave = c.lengthWave;
    p.beta = c.beta;
    // The constants have to be derived again from the changed p, since the kernel takes both.
    const RectangleKernel kernel = MakeRectangleKernel(p, ComputeDerivedConstants(p));
    for (const double u : {0.0, 0.1, -3.0}) {
      const std::complex<double> r = RectangleTerm(u, 0.05, kernel);
      // NaN in either part is enough to pass; which part receives it is left open.
      EXPECT_TRUE(std::isnan(r.real()) || std::isnan(r.imag())) << u << ": " << r;
    }
  }
}

}  // namespace
}  // namespace tessarine

/*
 * Pins the built-in parameter record and the constants that ComputeDerivedConstants works out from
 * such a record. Values are compared with EXPECT_EQ and no tolerance, so a change in the order of
 * operations that shifts the last bit can fail a test. The later tests show that each call follows
 * its own argument, and that zero or negative input can yield infinities or NaN in the result.
 */
#include "synthesis/synthesis_parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessarine {
namespace {

TEST(SynthesisParameters, UnfilledRecordHoldsTheBuiltInSetUp) {
  const SynthesisParameters p;
  EXPECT_EQ(p.focus, 2500.0);
  EXPECT_EQ(p.lengthWave, 0.00066);
  EXPECT_EQ(p.beta, 3.0);
  EXPECT_EQ(p.xMin, 1.0);
  EXPECT_EQ(p.xMax, 2.0);
  EXPECT_EQ(p.yMin, 1.0);
  EXPECT_EQ(p.yMax, 2.0);
  EXPECT_EQ(p.delta, 0.1);
  EXPECT_EQ(p.sizePixels, 0.333);
  EXPECT_EQ(kPi, 3.1415);
}

// The expected bits were worked out once in IEEE double arithmetic, outside
// this program, following the stated order of operations.
TEST(ComputeDerivedConstants, BuiltInSetUpGivesTheKnownBits) {
  const DerivedConstants c = ComputeDerivedConstants(SynthesisParameters{});
  EXPECT_EQ(c.imaginaryUnit, std::complex<double>(0.0, 1.0));
  EXPECT_EQ(c.quarterPi, 0x1.921cac083126fp-1);
  EXPECT_EQ(c.waveNumber, 0x1.297d9364d9365p+13);
  // Built from kPi = 3.1415, so a little below the true 2 pi / lambda.
  EXPECT_LT(c.waveNumber, 2.0 * M_PI / 0.00066);
  EXPECT_EQ(c.kernelScale.real(), 0x1.3609e03801160p-2);
  EXPECT_EQ(c.kernelScale.imag(), 0x1.360632f0dcb85p-2);
  // The angle of kernelScale lies below 45 degrees, as quarterPi is 0.785375 against a true
  // 0.785398, so the real part stays the larger.
  EXPECT_GT(c.kernelScale.real(), c.kernelScale.imag());
}

TEST(ComputeDerivedConstants, FollowsTheParametersOfEachCall) {
  SynthesisParameters p;
  const DerivedConstants first = ComputeDerivedConstants(p);
  const DerivedConstants again = ComputeDerivedConstants(p);
  EXPECT_EQ(first.waveNumber, again.waveNumber);
  EXPECT_EQ(first.kernelScale, again.kernelScale);
  p.lengthWave = 0.00066 / 2.0;  // halving is exact, so the wave number doubles exactly
  EXPECT_EQ(ComputeDerivedConstants(p).waveNumber, 2.0 * first.waveNumber);
  // Back to the built-in record, so that the halved wavelength does not change kernelScale as
  // well.
  p = SynthesisParameters{};
  p.beta = 6.0;
  EXPECT_EQ(std::abs(ComputeDerivedConstants(p).kernelScale), std::abs(first.kernelScale) / 2.0);
}

TEST(ComputeDerivedConstants, NonFiniteCasesPassThroughWithoutComplaint) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double lengthWave, focus, beta;
    bool waveNumberInfinite;
    int kernelScaleKind;  // 0: exactly (0, 0), 1: (+inf, +inf), 2: (NaN, NaN), 3: finite
  } cases[] = {
      {"zero wavelength", 0.0, 2500.0, 3.0, true, 0},
      {"zero beta", 0.00066, 2500.0, 0.0, false, 1},
      {"zero beta and zero product", 0.00066, 0.0, 0.0, false, 2},
      {"negative product", 0.00066, -2500.0, 3.0, false, 2},
      {"negative wavelength and focus", -0.00066, -2500.0, 3.0, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SynthesisParameters p;
    p.lengthWave = c.lengthWave;
    p.focus = c.focus;
    p.beta = c.beta;
    const DerivedConstants d = ComputeDerivedConstants(p);
    EXPECT_EQ(std::isinf(d.waveNumber), c.waveNumberInfinite);
    switch (c.kernelScaleKind) {
      case 0:
        EXPECT_EQ(d.kernelScale, std::complex<double>(0.0, 0.0));
        break;
      case 1:
        EXPECT_EQ(d.kernelScale.real(), inf);
        EXPECT_EQ(d.kernelScale.imag(), inf);
        break;
      case 2:
        // NaN equals nothing, itself included, so EXPECT_EQ could not check this.
        EXPECT_TRUE(std::isnan(d.kernelScale.real()));
        EXPECT_TRUE(std::isnan(d.kernelScale.imag()));
        break;
      default:
        EXPECT_TRUE(std::isfinite(d.kernelScale.real()));
        EXPECT_TRUE(std::isfinite(d.kernelScale.imag()));
    }
  }
  SynthesisParameters negative;
  negative.lengthWave = -0.00066;
  const double k = ComputeDerivedConstants(negative).waveNumber;
  EXPECT_TRUE(std::isfinite(k));
  // Rounding to nearest is symmetric about zero, so a negated wavelength changes only the sign of
  // the wave number.
  EXPECT_EQ(k, -ComputeDerivedConstants(SynthesisParameters{}).waveNumber);
}

}  // namespace
}  // namespace tessarine

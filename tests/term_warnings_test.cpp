// The set-ups whose every term is NaN or infinite, checked against the terms
// themselves: a warning is given exactly where the model's own contribution
// is not finite.

#include "synthesis/term_warnings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <ostream>
#include <set>
#include <string>

#include "synthesis/point_source.h"
#include "synthesis/rectangle_kernel.h"
#include "synthesis/rectangle_model.h"

namespace tessarine {
namespace {

// Selects both the warning function and the contribution it is checked against, so a case cannot
// set one model's warnings against the other's terms.
enum class Model { kPixels, kRectangles };

// One set-up and the verdict expected of it. The phaseless flag is compared with that of each
// warning given, so one case cannot expect warnings of both kinds.
struct WarningCase {
  const char* name;
  Model model;
  SynthesisParameters parameters;
  std::set<std::string> blamed;  // the parameters' names; empty: every term finite
  bool phaseless = false;  // blamed, and every term exactly 1 rather than NaN
};
void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.name; }

// Starts from the built-in set-up and replaces one member, or two when b is given; vb is ignored
// while b is null. With(&P::lengthWave, -0.00066, &P::focus, -2500.0) thus keeps the product of
// the two at +1.65, as in the built-in record.
SynthesisParameters With(double SynthesisParameters::*a, double va, double SynthesisParameters::*b = nullptr,
                         double vb = 0.0) {
  SynthesisParameters p;
  p.*a = va;
  if (b != nullptr) p.*b = vb;
  return p;
}

using P = SynthesisParameters;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Pointers to members can be compared for equality but have no order, so they are searched one by
// one here and turned into names that a std::set can hold and a failure message can show.
std::string NameOf(double P::*member) {
  const std::pair<double P::*, const char*> names[] = {{&P::focus, "focus"},
                                                       {&P::lengthWave, "lengthWave"},
                                                       {&P::beta, "beta"},
                                                       {&P::xMin, "xMin"},
                                                       {&P::xMax, "xMax"},
                                                       {&P::yMin, "yMin"},
                                                       {&P::yMax, "yMax"},
                                                       {&P::delta, "delta"},
                                                       {&P::sizePixels, "sizePixels"}};
  for (const auto& [m, name] : names) {
    if (m == member) return name;
  }
  // A member missing from the table gets a name that no case expects, so the comparison of the
  // sets fails.
  return "?";
}

class TermWarningTable : public ::testing::TestWithParam<WarningCase> {};

// Checks two sides of one set-up: that the warnings blame exactly the expected parameters, and
// that terms computed from the same parameters are finite, NaN or 1 as the case says. If a warning
// rule and its contribution drift apart, one of the two halves fails.
TEST_P(TermWarningTable, WarnsExactlyWhereTheTermsAreNotFinite) {
  const WarningCase& c = GetParam();
  const std::vector<TermWarning> warnings =
      c.model == Model::kPixels ? PointSourceTermWarnings(c.parameters) : RectangleTermWarnings(c.parameters);
  // As a set, this ignores the order of the warnings and counts a parameter blamed twice only
  // once.
  std::set<std::string> blamed;
  for (const TermWarning& w : warnings) {
    EXPECT_FALSE(w.why.empty());
    EXPECT_EQ(w.phaseless, c.phaseless);
    blamed.insert(NameOf(w.parameter));
  }
  EXPECT_EQ(blamed, c.blamed);

  // The terms at a few cells (the first one included: i = 0 divides 0 by 0)
  // and samples (one on a square's edge, one at its centre).
  const DerivedConstants constants = ComputeDerivedConstants(c.parameters);
  // An infinite wavelength makes the wave number 0 and so ik = 0, which is how a point source's
  // term comes to be exactly 1. A zero wavelength makes it infinite, and infinity times the zero
  // real part of the imaginary unit is already NaN.
  const std::complex<double> ik = constants.waveNumber * constants.imaginaryUnit;
  // Depends on the parameters but not on cell or sample, so one kernel serves all the terms; the
  // pixel cases build it too without using it.
  const RectangleKernel kernel = MakeRectangleKernel(c.parameters, constants);
  int finite = 0, nan = 0, one = 0, total = 0;
  // Three cells by three samples make nine terms. The samples are fixed and are not taken from the
  // grid of the case.
  for (const auto& [i, j] : {std::pair{0, 0}, std::pair{4, 7}, std::pair{30, 2}}) {
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, std::pair{1.25, -0.5}, std::pair{10.0, 3.0}}) {
      const std::complex<double> term = c.model == Model::kPixels
          ? PointSourceContribution(i, j, x, y, c.parameters.sizePixels, c.parameters.focus, ik)
          : RectangleContribution(i, j, x, y, kernel);
      // Finite needs both parts finite, while NaN needs only one part. A term such as (inf, 0) is
      // in neither count and fails the case, whichever verdict it expects.
      finite += std::isfinite(term.real()) && std::isfinite(term.imag());
      // A NaN part makes the sum's phase NaN, which is not positive: black.
      nan += std::isnan(term.real()) || std::isnan(term.imag());
      one += term == std::complex<double>(1.0, 0.0);
      ++total;
    }
  }
  // Terms of exactly 1 are finite although a parameter is blamed, so this must return before the
  // check below that a blamed set-up has no finite term.
  if (c.phaseless) {
    EXPECT_EQ(one, total) << "terms exactly 1 of " << total;
    return;
  }
  EXPECT_EQ(finite, c.blamed.empty() ? total : 0) << "finite terms of " << total;
  EXPECT_EQ(nan, c.blamed.empty() ? 0 : total) << "terms with a NaN part of " << total;
}

// GoogleTest needs each name to be unique and made of letters, digits or underscores. One value
// can get different verdicts: a negative wavelength leaves point sources finite but spoils the
// rectangles, unless focus is negative too.
INSTANTIATE_TEST_SUITE_P(
    SetUps, TermWarningTable,
    ::testing::Values(
        WarningCase{"PixelsBuiltIn", Model::kPixels, P{}, {}},
        WarningCase{"PixelsZeroWavelength", Model::kPixels, With(&P::lengthWave, 0.0), {"lengthWave"}},
        WarningCase{"PixelsZeroSize", Model::kPixels, With(&P::sizePixels, 0.0), {"sizePixels"}},
        WarningCase{
            "PixelsBoth", Model::kPixels, With(&P::lengthWave, 0.0, &P::sizePixels, 0.0), {"lengthWave", "sizePixels"}},
        // Point sources never read beta, and square the focus.
        WarningCase{"PixelsZeroBeta", Model::kPixels, With(&P::beta, 0.0), {}},
        WarningCase{"PixelsZeroFocus", Model::kPixels, With(&P::focus, 0.0), {}},
        WarningCase{"PixelsNegativeWavelength", Model::kPixels, With(&P::lengthWave, -0.00066), {}},
        WarningCase{"RectanglesBuiltIn", Model::kRectangles, P{}, {}},
        WarningCase{"RectanglesZeroWavelength", Model::kRectangles, With(&P::lengthWave, 0.0), {"lengthWave"}},
        WarningCase{"RectanglesZeroFocus", Model::kRectangles, With(&P::focus, 0.0), {"focus"}},
        WarningCase{"RectanglesNegativeFocus", Model::kRectangles, With(&P::focus, -2500.0), {"focus"}},
        WarningCase{"RectanglesNegativeWavelength", Model::kRectangles, With(&P::lengthWave, -0.00066), {"lengthWave"}},
        WarningCase{
            "RectanglesBothNegative", Model::kRectangles, With(&P::lengthWave, -0.00066, &P::focus, -2500.0), {}},
        WarningCase{"RectanglesZeroBeta", Model::kRectangles, With(&P::beta, 0.0), {"beta"}},
        WarningCase{"RectanglesNegativeBeta", Model::kRectangles, With(&P::beta, -3.0), {}},
        // Squares of side 0: both edges give one term, every factor exactly 0.
        WarningCase{"RectanglesZeroSize", Model::kRectangles, With(&P::sizePixels, 0.0), {}},
        // NaN and infinities, which only a caller passing doubles can give.
        WarningCase{"PixelsNaNWavelength", Model::kPixels, With(&P::lengthWave, kNaN), {"lengthWave"}},
        WarningCase{"PixelsInfiniteWavelength", Model::kPixels, With(&P::lengthWave, kInf), {"lengthWave"}, true},
        WarningCase{"PixelsMinusInfiniteWavelength", Model::kPixels, With(&P::lengthWave, -kInf), {"lengthWave"}, true},
        WarningCase{"PixelsNaNFocus", Model::kPixels, With(&P::focus, kNaN), {"focus"}},
        WarningCase{"PixelsInfiniteFocus", Model::kPixels, With(&P::focus, kInf), {"focus"}},
        WarningCase{"PixelsNaNSize", Model::kPixels, With(&P::sizePixels, kNaN), {"sizePixels"}},
        WarningCase{"PixelsNaNBeta", Model::kPixels, With(&P::beta, kNaN), {}},
        WarningCase{"RectanglesNaNWavelength", Model::kRectangles, With(&P::lengthWave, kNaN), {"lengthWave"}},
        WarningCase{"RectanglesInfiniteWavelength", Model::kRectangles, With(&P::lengthWave, kInf), {"lengthWave"}},
        WarningCase{"RectanglesNaNFocus", Model::kRectangles, With(&P::focus, kNaN), {"focus"}},
        WarningCase{"RectanglesInfiniteFocus", Model::kRectangles, With(&P::focus, -kInf), {"focus"}},
        WarningCase{"RectanglesNaNBeta", Model::kRectangles, With(&P::beta, kNaN), {"beta"}},
        WarningCase{"RectanglesNaNSize", Model::kRectangles, With(&P::sizePixels, kNaN), {"sizePixels"}},
        WarningCase{"RectanglesInfiniteSize", Model::kRectangles, With(&P::sizePixels, kInf), {"sizePixels"}},
        // c = 0: real terms, defined.
        WarningCase{"RectanglesInfiniteBeta", Model::kRectangles, With(&P::beta, kInf), {}}),
    [](const ::testing::TestParamInfo<WarningCase>& paramInfo) { return std::string(paramInfo.param.name); });

}  // namespace
}  // namespace tessarine

/*
 * Checks a set-up's numbers for values that spoil a model's terms, one function for each model.
 * Both build a fresh list and test parameter by parameter, so several warnings can come back
 * together; an empty list means none of these cases was found. Each entry points to the parameter
 * to blame.
 */
#include "synthesis/term_warnings.h"

#include <cmath>

namespace tessarine {

std::vector<TermWarning> PointSourceTermWarnings(const SynthesisParameters& p) {
  std::vector<TermWarning> warnings;
  if (std::isnan(p.lengthWave)) {
    warnings.push_back({&SynthesisParameters::lengthWave, "the wave number 2 pi / nan is not a number"});
  } else if (std::isinf(p.lengthWave)) {
    // The trailing true sets phaseless: with k = 0 each term is exactly 1 rather than NaN.
    warnings.push_back({&SynthesisParameters::lengthWave, "the wave number 2 pi / inf is 0", true});
  } else if (p.lengthWave == 0.0) {
    warnings.push_back({&SynthesisParameters::lengthWave, "the wave number 2 pi / 0 is infinite"});
  }
  if (!std::isfinite(p.focus)) {
    warnings.push_back({&SynthesisParameters::focus, "the distance to every sample is not finite"});
  }
  // An infinite sizePixels passes, since i / inf is 0, a finite position.
  if (std::isnan(p.sizePixels)) {
    warnings.push_back({&SynthesisParameters::sizePixels, "every object point lies at i / nan, nowhere"});
  } else if (p.sizePixels == 0.0) {
    warnings.push_back({&SynthesisParameters::sizePixels, "every object point lies at i / 0, at infinity"});
  }
  return warnings;
}

std::vector<TermWarning> RectangleTermWarnings(const SynthesisParameters& p) {
  std::vector<TermWarning> warnings;
  // Keeps the product tests below to finite factors; otherwise lengthWave = -1 with an infinite
  // focus would also be reported as a negative root.
  const bool finite = std::isfinite(p.lengthWave) && std::isfinite(p.focus);
  if (!std::isfinite(p.lengthWave)) {
    warnings.push_back({&SynthesisParameters::lengthWave, "the kernel scale sqrt(lengthWave * focus) is not finite"});
  } else if (p.lengthWave == 0.0) {
    warnings.push_back({&SynthesisParameters::lengthWave, "the wave number 2 pi / 0 is infinite"});
  }
  if (!std::isfinite(p.focus)) {
    warnings.push_back({&SynthesisParameters::focus, "the kernel scale sqrt(lengthWave * focus) is not finite"});
  } else if (p.focus == 0.0) {
    warnings.push_back({&SynthesisParameters::focus, "the edge term's phase k u^2 / 2F divides by 0"});
  }
  const double product = p.lengthWave * p.focus;
  // For example, 0.001 * -50 = -0.05 blames focus. A zero factor gives a product of 0, which
  // enters neither branch, so its own warning above stands alone.
  if (finite && product < 0.0) {
    // The one of the two that is negative is the one to blame.
    warnings.push_back({p.lengthWave < 0.0 ? &SynthesisParameters::lengthWave : &SynthesisParameters::focus,
                        "the kernel scale takes the square root of lengthWave * focus, which is negative"});
  } else if (finite && product > 0.0 && p.beta == 0.0) {
    warnings.push_back({&SynthesisParameters::beta, "the kernel scale sqrt(lengthWave * focus) / 0 is infinite"});
  }
  // Stands apart from the product tests because NaN == 0.0 is false, and NaN spoils the scale
  // whatever the product is.
  if (std::isnan(p.beta)) {
    warnings.push_back({&SynthesisParameters::beta, "the kernel scale sqrt(lengthWave * focus) / nan is not a number"});
  }
  if (!std::isfinite(p.sizePixels)) {
    warnings.push_back({&SynthesisParameters::sizePixels, "the square's edges u +- side / 2 are not finite"});
  }
  return warnings;
}

}  // namespace tessarine

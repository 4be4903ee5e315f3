#include "synthesis/term_warnings.h"

namespace tessarine {

std::vector<TermWarning> PointSourceTermWarnings(const SynthesisParameters& p) {
  std::vector<TermWarning> warnings;
  if (p.lengthWave == 0.0) {
    warnings.push_back({&SynthesisParameters::lengthWave, "the wave number 2 pi / 0 is infinite"});
  }
  if (p.sizePixels == 0.0) {
    warnings.push_back({&SynthesisParameters::sizePixels, "every object point lies at i / 0, at infinity"});
  }
  return warnings;
}

std::vector<TermWarning> RectangleTermWarnings(const SynthesisParameters& p) {
  std::vector<TermWarning> warnings;
  if (p.lengthWave == 0.0) {
    warnings.push_back({&SynthesisParameters::lengthWave, "the wave number 2 pi / 0 is infinite"});
  }
  if (p.focus == 0.0) {
    warnings.push_back({&SynthesisParameters::focus, "the edge term's phase k u^2 / 2F divides by 0"});
  }
  const double product = p.lengthWave * p.focus;
  if (product < 0.0) {
    // The one of the two that is negative is the one to blame.
    warnings.push_back({p.lengthWave < 0.0 ? &SynthesisParameters::lengthWave : &SynthesisParameters::focus,
                        "the kernel scale takes the square root of lengthWave * focus, which is negative"});
  } else if (product > 0.0 && p.beta == 0.0) {
    warnings.push_back({&SynthesisParameters::beta, "the kernel scale sqrt(lengthWave * focus) / 0 is infinite"});
  }
  return warnings;
}

}  // namespace tessarine

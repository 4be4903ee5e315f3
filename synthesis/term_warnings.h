#pragma once

// Set-ups under which a model's every term is NaN or infinite. The run still
// computes them, as it must (a NaN phase is not positive, so every sample is
// black), but a user who typed 0 for a wavelength deserves to hear why the
// hologram came out blank.

#include <string>
#include <vector>

#include "synthesis/synthesis_parameters.h"

namespace tessarine {

struct TermWarning {
  double SynthesisParameters::*parameter;  // the number to blame
  std::string why;  // what it does to the formula, for a message
  // Every term is exactly 1 (its phase 0, which is not positive) rather than
  // NaN: the hologram is as black, for another reason.
  bool phaseless = false;
};

// Point sources, E = exp(i k d) with k = 2 kPi / lengthWave and the object point
// at (i / sizePixels, j / sizePixels):
//   - lengthWave = 0: k is infinite, and i k = (0 * inf, inf) has a NaN real part,
//     so every exponent and every term is NaN;
//   - sizePixels = 0: i / 0 is infinite (0 / 0 NaN for i = 0), so d and the term
//     are NaN.
//   - a lengthWave, focus or sizePixels that is NaN makes every term NaN; an
//     infinite focus makes k d infinite, whose sine is NaN; an infinite
//     lengthWave makes k 0, so that every term is exactly 1, of phase 0.
// (Only a caller that passes doubles, such as Python, can give NaN or inf;
// the field reader takes decimals only.)
// Nothing else: focus and beta are squared or unused, and finite texts keep
// k d finite.
std::vector<TermWarning> PointSourceTermWarnings(const SynthesisParameters& parameters);

// Rectangles, G(u) = SignHalf(u) - [0.5 c Sign(u) / (c + |u|)] exp(i k u^2 / 2F)
// with c = (sqrt(lengthWave * focus) / beta) exp(i kPi / 4):
//   - lengthWave = 0: k is infinite, so the exponent k u^2 / 2F is infinite or
//     NaN and so is exp of it;
//   - focus = 0: the exponent divides by 0;
//   - lengthWave * focus < 0: the square root of a negative number is NaN;
//   - beta = 0 (with lengthWave * focus > 0): c is infinite, and c / (c + |u|)
//     is inf / inf, NaN.
//   - lengthWave or focus not finite: the kernel scale (or, for NaN, the
//     exponent) is not finite, and c / (c + |u|) or the exponent is NaN;
//   - beta NaN: c is NaN;
//   - sizePixels not finite: the edges u +- s / 2 are, and so is G there.
// A side sizePixels of 0 is defined: both edges give the same term and every
// factor is exactly 0. An infinite beta makes c 0 and the terms real: defined.
std::vector<TermWarning> RectangleTermWarnings(const SynthesisParameters& parameters);

}  // namespace tessarine

#pragma once

// The point-source model: every object point sends out a spherical wave, with
// no fall-off and no angular weighting, of unit amplitude and phase 0 unless
// the point has its own (a grey object's amplitude a, a random phase phi:
// MaskCell). The object point of mask cell (i, j) lies at (i / sizePixels,
// j / sizePixels) in the object plane, at the distance `focus` from the
// hologram plane:
//
//   E(x, y) = a exp(i (k d + phi)),  d = sqrt((xo - x)^2 + (yo - y)^2 + F^2)

#include <complex>
#include <cstdint>

#include "synthesis/drawing_surface.h"
#include "synthesis/object_mask.h"
#include "synthesis/synthesis_run.h"

namespace tessarine {

// Where the object point of mask column (or row) `index` lies, mm: index /
// sizePixels, in double as written. Every engine, tier and front end takes
// the positions from here: the bits of every distance depend on this being
// one expression.
inline double PointSourcePosition(std::int32_t index, double sizePixels) {
  return static_cast<double>(index) / sizePixels;
}

// The focus squared, the last term of every squared distance.
inline double FocusSquared(double focus) { return focus * focus; }

// The field of the object point of cell (i, j) at the sample (x, y), where
// ik = waveNumber * imaginaryUnit, formed once per run: exp(distance * ik),
// the binary object's term.
std::complex<double> PointSourceContribution(std::int32_t i, std::int32_t j, double x, double y, double sizePixels,
                                             double focus, std::complex<double> ik);

// ... for a point of this amplitude and phase, in this order, which every
// engine matches to the bit:
//   t = distance * ik;
//   if (phase != 0) t = complex(t.real(), t.imag() + phase);  // theta + phase, rounded
//   term = exp(t);
//   if (amplitude != 1) term = amplitude * term;  // a real times a complex
// so that amplitude 1 and phase 0 give the unweighted term to the bit.
std::complex<double> PointSourceContribution(std::int32_t i, std::int32_t j, double x, double y, double sizePixels,
                                             double focus, std::complex<double> ik, double amplitude, double phase);

// One run of the point-source model by the reference engine: the frame's
// literal loops, the contributions summed one by one in mask order. Front ends
// call Synthesize (synthesis/engine/synthesis_engine.h), which picks the
// engine.
RunSummary ReferencePixels(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface);

}  // namespace tessarine

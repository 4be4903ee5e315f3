#pragma once

// The point-source model: every object point sends out a spherical wave of unit
// amplitude, with no fall-off and no angular weighting. The object point of mask
// cell (i, j) lies at (i / sizePixels, j / sizePixels) in the object plane, at the
// distance `focus` from the hologram plane:
//
//   E(x, y) = exp(i k d),  d = sqrt((xo - x)^2 + (yo - y)^2 + F^2)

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
// ik = waveNumber * imaginaryUnit, formed once per run.
std::complex<double> PointSourceContribution(std::int32_t i, std::int32_t j, double x, double y, double sizePixels,
                                             double focus, std::complex<double> ik);

// One run of the point-source model by the reference engine: the frame's
// literal loops, the contributions summed one by one in mask order. Front ends
// call Synthesize (synthesis/engine/synthesis_engine.h), which picks the
// engine.
RunSummary ReferencePixels(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface);

}  // namespace tessarine

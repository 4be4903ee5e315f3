#pragma once

// The rectangle model: every object point is a small square aperture of side
// sizePixels mm (see rectangle_kernel.h). The point of mask cell (i, j) lies at
// whole millimetres, (floor(i / 3), floor(j / 3)): a 3 x 3 block of cells shares
// one position, and each black cell of the block adds that position's term once
// more, at its own place in the order of summation.
//
// A point of its own amplitude a and phase phi (a grey object, a random phase:
// MaskCell) weights its square's term by a e^{i phi}, formed in this order,
// which every engine matches to the bit:
//   term = RectangleTerm(x - xo, y - yo);  // X(u) * X(v)
//   if (phi != 0) term = term * exp(complex(0, phi));  // complex times complex
//   if (a != 1) term = a * term;  // a real times a complex
// exp(complex(0, phi)) is the C library's cexp, (cos phi, sin phi); the
// defaults leave the term as it is.

#include <complex>
#include <cstdint>

#include "synthesis/drawing_surface.h"
#include "synthesis/object_mask.h"
#include "synthesis/rectangle_kernel.h"
#include "synthesis/synthesis_run.h"

namespace tessarine {

// The whole millimetre at which the square of mask column (or row) `index`
// lies: the 3 x 3 block that holds the cell. Every engine and front end takes
// the blocks from here.
inline std::int32_t RectangleBlock(std::int32_t index) { return index / 3; }
inline double RectanglePosition(std::int32_t index) { return static_cast<double>(RectangleBlock(index)); }

// The field of the square of cell (i, j) at the sample (x, y).
std::complex<double> RectangleContribution(std::int32_t i, std::int32_t j, double x, double y,
                                           const RectangleKernel& kernel);

// ... for a point of this amplitude and phase (WeightRectangleTerm).
std::complex<double> RectangleContribution(std::int32_t i, std::int32_t j, double x, double y,
                                           const RectangleKernel& kernel, double amplitude, double phase);

// The weight a term of the rectangle model is multiplied by for a point of
// this amplitude and phase, applied as RectangleContribution applies it.
std::complex<double> WeightRectangleTerm(std::complex<double> term, double amplitude, double phase);

// One run of the rectangle model by the reference engine: the frame's literal
// loops, one term per black cell in mask order. Front ends call
// Synthesize (synthesis/engine/synthesis_engine.h), which picks the
// engine.
RunSummary ReferenceRectangles(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface);

}  // namespace tessarine

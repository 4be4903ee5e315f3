#pragma once

// The rectangle model: every object point is a small square aperture of side
// sizePixels mm (see rectangle_kernel.h). The point of mask cell (i, j) lies at
// whole millimetres, (floor(i / 3), floor(j / 3)): a 3 x 3 block of cells shares
// one position, and each black cell of the block adds that position's term once
// more, at its own place in the order of summation.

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

// One run of the rectangle model by the reference engine: the frame's literal
// loops, one term per black cell in mask order. Front ends call
// Synthesize (synthesis/engine/synthesis_engine.h), which picks the
// engine.
RunSummary ReferenceRectangles(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface);

}  // namespace tessarine

#pragma once

// The fast engine: threads over columns, vector kernels, and signs certified
// against the reference's sums (samples whose sign cannot be proved are
// recomputed literally), so it writes the reference engine's file bit for bit.
// Runs reach it through Synthesize (synthesis_engine.h); tests call
// it directly to choose the vector kernel.

#include "synthesis/detail/private_header.h"

#include "synthesis/drawing_surface.h"
#include "synthesis/engine/sine_sum.h"
#include "synthesis/object_mask.h"
#include "synthesis/synthesis_run.h"

namespace tessarine::detail {

RunSummary FastPixels(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface,
                      const SineSumKernel& kernel = BestSineSumKernel());

RunSummary FastRectangles(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface);

}  // namespace tessarine::detail

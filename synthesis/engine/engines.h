#pragma once

// The fast engines, for SynthesizePixels and SynthesizeRectangles to call, and
// for tests to run with a chosen kernel.

#include "synthesis/drawing_surface.h"
#include "synthesis/engine/sine_sum.h"
#include "synthesis/object_mask.h"
#include "synthesis/synthesis_run.h"

namespace tessarine::detail {

RunSummary FastPixels(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface,
                      const SineSumKernel& kernel = BestSineSumKernel());

RunSummary FastRectangles(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface);

}  // namespace tessarine::detail

#pragma once

// The fast engine: threads over columns, vector kernels, and signs certified
// against the reference's sums (samples whose sign cannot be proved are
// recomputed literally), so it writes the reference engine's file bit for bit.
// Runs reach it through Synthesize (synthesis_engine.h); tests call
// it directly to choose the vector kernel.

#include "synthesis/detail/private_header.h"

#include "synthesis/complex_field.h"
#include "synthesis/drawing_surface.h"
#include "synthesis/engine/sine_sum.h"
#include "synthesis/object_mask.h"
#include "synthesis/synthesis_run.h"

namespace tessarine::detail {

// With `field`, the run also keeps the complex sum of every sample that lands
// in the picture there (synthesis_engine.h's SynthesizeField says which).
RunSummary FastPixels(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface,
                      const SineSumKernel& kernel = BestSineSumKernel(), ComplexField* field = nullptr);

RunSummary FastRectangles(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface,
                          ComplexField* field = nullptr);

}  // namespace tessarine::detail

#pragma once

// The entry points of a run and the one place that picks the engine computing
// it, as RunOptions::engine names it. The core in synthesis/ knows no engine
// but its own literal reference; this folder knows both, so the include graph
// runs one way only: front ends -> here -> the core.

#include <span>
#include <string_view>

#include "synthesis/complex_field.h"
#include "synthesis/drawing_surface.h"
#include "synthesis/object_mask.h"
#include "synthesis/synthesis_run.h"

namespace tessarine {

// One model's run by one engine, as the engine table holds it.
using ModelRun = RunSummary (*)(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface);

struct SynthesisEngine {
  Engine engine;
  std::string_view name;  // as the command line and summaries name it
  std::string_view description;
  ModelRun pixels;  // the point-source model
  ModelRun rectangles;  // the rectangle model
};

// Every engine, the default first.
std::span<const SynthesisEngine> Engines();

// The engine of that kind.
const SynthesisEngine& EngineFor(Engine engine);

// The engine named so, or nullptr.
const SynthesisEngine* FindEngine(std::string_view name);

// A run: the model that options.model names, by the engine that
// options.engine names. Every front end starts its runs here.
RunSummary Synthesize(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface);

// A run that also keeps the complex field: the sum at every sample that lands
// in the picture, into `field` (ComplexField's layout). It is the fast
// engine's whatever options.engine says, and its hologram is the same file.
// For point sources each sum is the exact phase's sums of the weighted
// cosines (real part) and sines (imaginary part), every part within
// WeightedPointSourceBound (synthesis/engine/certify.h: about n 2^-46 for n
// unit points) of the reference engine's sum, and the reference's own sum
// where a phase lies beyond the vector sine's range; for squares, the
// reference's own sum. After a refused or cancelled run `field` holds nothing to use.
RunSummary SynthesizeField(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface,
                           ComplexField& field);

// One run of the point-source model, with the engine that options.engine names.
RunSummary SynthesizePixels(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface);

// One run of the rectangle model, with the engine that options.engine names.
RunSummary SynthesizeRectangles(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface);

}  // namespace tessarine

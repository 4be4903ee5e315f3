#include "synthesis/engine/synthesis_engine.h"

#include <array>

#include "synthesis/engine/fast_engine.h"
#include "synthesis/point_source.h"
#include "synthesis/rectangle_model.h"

namespace tessarine {
namespace {

RunSummary FastPointSources(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface) {
  return detail::FastPixels(options, mask, surface);
}

constexpr std::array<SynthesisEngine, 2> kEngines = {{
    {Engine::kFast, "fast", "threads, vector kernels, certified signs", &FastPointSources, &detail::FastRectangles},
    {Engine::kReference, "reference", "one sample at a time, literally", &ReferencePixels, &ReferenceRectangles},
}};

constexpr bool Listed(Engine engine) {
  for (const SynthesisEngine& candidate : kEngines) {
    if (candidate.engine == engine) return true;
  }
  return false;
}
static_assert(Listed(Engine::kFast) && Listed(Engine::kReference), "every engine has its row");

}  // namespace

std::span<const SynthesisEngine> Engines() { return kEngines; }

const SynthesisEngine& EngineFor(Engine engine) {
  for (const SynthesisEngine& candidate : kEngines) {
    if (candidate.engine == engine) return candidate;
  }
  return kEngines.front();  // not reached: every engine has its row
}

const SynthesisEngine* FindEngine(std::string_view name) {
  for (const SynthesisEngine& candidate : kEngines) {
    if (candidate.name == name) return &candidate;
  }
  return nullptr;
}

RunSummary SynthesizePixels(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface) {
  return EngineFor(options.engine).pixels(options, mask, surface);
}

RunSummary SynthesizeRectangles(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface) {
  return EngineFor(options.engine).rectangles(options, mask, surface);
}

RunSummary Synthesize(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface) {
  // Points of their own amplitude or phase (a grey object, a random phase) are
  // summed by the reference engine for now: the fast engines' tiers and bounds
  // take the weights when they can, and until then a weighted run through them
  // would not be the reference's file.
  if (options.engine != Engine::kReference && WeightedRun(options, mask)) {
    RunOptions reference = options;
    reference.engine = Engine::kReference;
    return Synthesize(reference, mask, surface);
  }
  return options.model == SynthesisMode::Pixels ? SynthesizePixels(options, mask, surface)
                                                : SynthesizeRectangles(options, mask, surface);
}

}  // namespace tessarine

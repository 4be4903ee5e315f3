/*
 * Routes a run to the model and engine its options name. Synthesize picks the model, then the
 * function for that model finds the engine's row in a constant table and calls through its
 * pointer. SynthesizeField skips the table and calls the fast engine directly.
 */
#include "synthesis/engine/synthesis_engine.h"

#include <array>

#include "synthesis/engine/fast_engine.h"
#include "synthesis/point_source.h"
#include "synthesis/rectangle_model.h"

namespace tessarine {
namespace {

// FastPixels can also take a kernel and a field, so this wrapper gives the table a function of
// exactly ModelRun's type.
RunSummary FastPointSources(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface) {
  return detail::FastPixels(options, mask, surface);
}

RunSummary FastSquares(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface) {
  return detail::FastRectangles(options, mask, surface);
}

// Row order matters: Engines() shows the rows in this order, and EngineFor falls back to the
// first.
constexpr std::array<SynthesisEngine, 2> kEngines = {{
    {Engine::kFast, "fast", "threads, vector kernels, certified signs", &FastPointSources, &FastSquares},
    {Engine::kReference, "reference", "one sample at a time, literally", &ReferencePixels, &ReferenceRectangles},
}};

constexpr bool Listed(Engine engine) {
  for (const SynthesisEngine& candidate : kEngines) {
    if (candidate.engine == engine) return true;
  }
  return false;
}
// The condition names each engine by hand, so a new Engine value needs a term here as well as a
// row; without the row, EngineFor would quietly return the first one.
static_assert(Listed(Engine::kFast) && Listed(Engine::kReference), "every engine has its row");

}  // namespace

std::span<const SynthesisEngine> Engines() { return kEngines; }

const SynthesisEngine& EngineFor(Engine engine) {
  for (const SynthesisEngine& candidate : kEngines) {
    if (candidate.engine == engine) return candidate;
  }
  return kEngines.front();  // not reached: every engine has its row
}

// The match is exact and case-sensitive, so "Fast" gives nullptr. A found pointer refers to the
// static table and stays valid.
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

RunSummary SynthesizeField(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface,
                           ComplexField& field) {
  // The kernel comes before the field in FastPixels' parameters, so it has to be passed explicitly
  // here.
  return options.model == SynthesisMode::Pixels
      ? detail::FastPixels(options, mask, surface, detail::BestSineSumKernel(), &field)
      : detail::FastRectangles(options, mask, surface, &field);
}

RunSummary Synthesize(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface) {
  return options.model == SynthesisMode::Pixels ? SynthesizePixels(options, mask, surface)
                                                : SynthesizeRectangles(options, mask, surface);
}

}  // namespace tessarine

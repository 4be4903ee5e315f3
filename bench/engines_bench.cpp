// The engines on the workloads the README reports:
//   W1 point sources: a 512 x 512 grid on a 512 x 512 template, a 31 x 31 black
//      square (961 points), the built-in optics;
//   W2 rectangles: the same grid, a 20 x 15 black block (300 points);
//   W3 large: a 1000 x 1000 grid with a 100 x 100 black square (10,000 points),
//      fast engine only, at several thread counts.
// The reference engine is timed on the first 16 (W1) or 8 (W2) columns: every
// column costs the same, so bench/compare.sh scales its time to the full grid.
// Counters: terms (samples x points) per second per thread, and the process's
// peak resident memory.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>

#include "bench/bench_files.h"
#include "synthesis/bmp/bmp_codec.h"
#include "synthesis/engine/synthesis_engine.h"
#include "synthesis/object_mask.h"
#include "synthesis/picture.h"
#include "synthesis/synthesis_run.h"

namespace {

using namespace tessarine;

using bench::Scratch;
using bench::Template;

ObjectMask& Square(int width, int height) {
  static ObjectMask mask;
  for (int i = 0; i < ObjectMask::kSide; ++i) {
    for (int j = 0; j < ObjectMask::kSide; ++j) mask.at(i, j) = (i < width && j < height) ? 1 : 0;
  }
  mask.maskWidth = width;
  mask.maskHeight = height;
  return mask;
}

// `columns` of a grid of `side` x `side` samples, 1/128 mm apart (binary steps, so
// the counts are exact).
RunOptions Options(int side, int columns, int templateSide, Engine engine, int threads) {
  RunOptions options;
  options.parameters.xMin = 0.0;
  options.parameters.yMin = 0.0;
  options.parameters.delta = 1.0 / 128.0;
  options.parameters.xMax = columns / 128.0;
  options.parameters.yMax = side / 128.0;
  options.templateFileName = Template(templateSide);
  options.outputFileName = (Scratch() / "out.bmp").string();
  options.engine = engine;
  options.threads = threads;
  return options;
}

void Report(benchmark::State& state, const RunSummary& summary, double terms, int threads) {
  if (!summary.ok()) state.SkipWithError(summary.error.c_str());
  state.counters["terms_per_s_per_thread"] =
      benchmark::Counter(terms / threads, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["fallbacks"] = static_cast<double>(summary.fallbackSamples);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.SetLabel(summary.engine);
}

// One run on one thread: `columns` columns of a 512-row grid on a 512 x 512
// template, a width x height black block of object points.
void OneThread(benchmark::State& state, ModelRun synthesize, int width, int height, Engine engine, int columns) {
  const ObjectMask& mask = Square(width, height);
  const RunOptions options = Options(512, columns, 512, engine, 1);
  NullSurface surface;
  RunSummary summary;
  for (auto _ : state) summary = synthesize(options, mask, surface);
  Report(state, summary, 512.0 * columns * width * height, 1);
}

void W1Pixels(benchmark::State& state, Engine engine, int columns) {
  OneThread(state, &SynthesizePixels, 31, 31, engine, columns);
}

void W2Rectangles(benchmark::State& state, Engine engine, int columns) {
  OneThread(state, &SynthesizeRectangles, 20, 15, engine, columns);
}

void W3Large(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const ObjectMask& mask = Square(100, 100);
  const RunOptions options = Options(1000, 1000, 1000, Engine::kFast, threads);
  NullSurface surface;
  RunSummary summary;
  for (auto _ : state) summary = SynthesizePixels(options, mask, surface);
  Report(state, summary, 1e6 * 1e4, threads);
}

BENCHMARK_CAPTURE(W1Pixels, reference_16_columns, Engine::kReference, 16)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(W1Pixels, fast_1_thread, Engine::kFast, 512)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(W2Rectangles, reference_8_columns, Engine::kReference, 8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(W2Rectangles, fast_1_thread, Engine::kFast, 512)->Unit(benchmark::kMillisecond)->Iterations(10);
}  // namespace

// W3 at 1, 2, 4, ... threads up to the core count (and the core count itself),
// each repeated as often as it has threads so that every measurement lasts
// seconds.
int main(int argc, char** argv) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<int> counts;
  for (int t = 1; t < cores; t *= 2) counts.push_back(t);
  counts.push_back(cores);
  for (const int t : counts) {
    benchmark::RegisterBenchmark(("W3Large/threads:" + std::to_string(t)).c_str(), W3Large)
        ->Arg(t)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(t);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// The reconstruction of a 1000 x 1000 hologram into a 2048 x 2048 image and
// into the default one (2000 x 2000), on one thread, on four and on one per
// core. The hologram is the point-source model's of a 20 x 20 square of
// points on the grid of engines_bench's W3 (1/128 mm steps), made once by the
// fast engine. Counters: the planning time on its own (FFTW_ESTIMATE), the
// process's peak resident memory during the benchmark, and how much of it the
// reconstruction added (24 M^2 bytes expected: 96 MiB at 2048). And the
// scaled transform of a chosen window, 20 mm of the whole window's 211, into
// the same 2048 x 2048 image, to set beside the one transform at that size.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>

#include "bench/bench_files.h"
#include "synthesis/engine/synthesis_engine.h"
#include "synthesis/object_mask.h"
#include "synthesis/picture_file.h"
#include "synthesis/reconstruct/reconstruction.h"

namespace {

using namespace tessarine;

SynthesisParameters Setup() {
  SynthesisParameters setup;  // the built-in optics: F = 2500 mm, lambda = 0.00066 mm
  setup.xMin = setup.yMin = 0.0;
  setup.delta = 1.0 / 128.0;
  setup.xMax = setup.yMax = 1000.0 / 128.0;
  return setup;
}

const Picture& Hologram() {
  static const Picture hologram = [] {
    static ObjectMask mask;
    for (int i = 0; i < 20; ++i) {
      for (int j = 0; j < 20; ++j) mask.at(i, j) = 1;
    }
    mask.maskWidth = mask.maskHeight = 20;
    RunOptions run;
    run.parameters = Setup();
    run.blankSize = HologramSize{.grid = true};
    run.outputFileName = (bench::Scratch() / "hologram-1000.bmp").string();
    NullSurface surface;
    const RunSummary summary = SynthesizePixels(run, mask, surface);
    if (!summary.ok()) return Picture();
    Result<Picture> read = ReadPictureFile(run.outputFileName);
    return read.ok() ? std::move(read.value) : Picture();
  }();
  return hologram;
}

// A line "Name:   123 kB" of /proc/self/status, in MiB; 0 where there is none.
double StatusMiB(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::stod(line.substr(name.size() + 1)) / 1024.0;
  }
  return 0.0;
}

// Writing 5 to clear_refs sets the peak (VmHWM) back to the present size
// (VmRSS), so the peak read afterwards is this benchmark's own.
void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The process's size with the hologram made and before any reconstruction:
// the allocator keeps some of what a benchmark frees, so the size just before
// a later benchmark would hide part of that benchmark's own need.
double BaselineMiB() {
  static const double baseline = [] {
    (void)Hologram();
    return StatusMiB("VmRSS");
  }();
  return baseline;
}

// Arguments: the threads, M (0: the default), and 1 for a chosen window.
void Reconstruct1000(benchmark::State& state) {
  const Picture& hologram = Hologram();
  const double baseline = BaselineMiB();
  if (hologram.empty()) {
    state.SkipWithError("the hologram could not be made");
    return;
  }
  ReconstructionOptions options;
  options.threads = static_cast<int>(state.range(0));
  options.size = static_cast<std::int32_t>(state.range(1));
  if (state.range(2) != 0) options.window = ImageWindow{-10.0, 10.0, -10.0, 10.0};
  ResetPeakMemory();
  double planSeconds = 0.0;
  int threads = 0, size = 0;
  for (auto _ : state) {
    const Result<Reconstruction> image = Reconstruct(hologram, Setup(), options);
    if (!image.ok()) {
      state.SkipWithError(image.error.c_str());
      return;
    }
    benchmark::DoNotOptimize(image.value.intensity.data());
    planSeconds += image.value.planSeconds;
    threads = image.value.threads;
    size = image.value.size;
  }
  const double peak = StatusMiB("VmHWM");
  state.counters["plan_ms"] = 1e3 * planSeconds / static_cast<double>(state.iterations());
  state.counters["peak_rss_mib"] = peak;
  state.counters["added_mib"] = peak - baseline;
  state.counters["threads"] = threads;
  state.counters["size"] = size;
}

}  // namespace

int main(int argc, char** argv) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (const int size : {2048, 0}) {
    for (const int threads : {1, 4, cores}) {
      const std::string name = "Reconstruct1000To" + (size == 0 ? std::string("Default") : std::to_string(size)) +
          "/threads:" + std::to_string(threads);
      benchmark::RegisterBenchmark(name.c_str(), Reconstruct1000)
          ->Args({threads, size, 0})
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(3)
          ->Repetitions(5)
          ->ReportAggregatesOnly(true);
    }
  }
  for (const int threads : {1, 4}) {
    const std::string name = "Reconstruct1000Window2048/threads:" + std::to_string(threads);
    benchmark::RegisterBenchmark(name.c_str(), Reconstruct1000)
        ->Args({threads, 2048, 1})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

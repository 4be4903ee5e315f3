// The point-source tiers against each other and against a user's direct sum,
// on the scenes docs/performance.md reports (built-in optics, F = 2500 mm,
// wavelength 0.00066 mm):
//   Small:  a 100 x 100 black square at size-pixels 10 (10 mm), a 1000 x 1000
//           grid 0.01 mm apart;
//   W3:     the same square at size-pixels 0.333 (300 mm), 1000 x 1000 samples
//           1/128 mm apart;
//   Random: a 200 x 200 picture, each pixel black with probability 1/4
//           (10,027 points), the optics and grid of W3;
//   W1:     a 31 x 31 square at size-pixels 0.333, 512 x 512 samples 1/128 mm
//           apart.
// Every column of a grid costs about the same for the exact phase and for the
// peer, so on one thread those are timed on the first `columns` columns and
// bench/tiers.sh scales them to the whole grid; the automatic choice runs the
// whole grid (the separable product's row factors are made once per run, and
// the tile product's column blocks are as wide as the grid allows). On all
// threads the tiers run the whole grid and the peer its first columns.
// Counters: the columns timed, and the share of samples each tier certified.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/direct_sum_peer.h"
#ifdef TESSARINE_BENCH_OPENBLAS
#include <cblas.h>
#endif
#include "synthesis/engine/separable_product.h"
#include "synthesis/engine/tile_product.h"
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

struct BenchScene {
  const char* name;
  int maskSide;  // the square's side, or the random picture's
  bool random;  // a random picture instead of a full square
  double sizePixels;
  double delta;
  int side;  // grid and template: side x side
  int phaseColumns;  // columns timed for the exact phase and the automatic choice
  int peerColumns;  // columns timed for the peer on one thread
  bool autoWholeGrid;  // time the automatic choice on the whole grid
};

const BenchScene kScenes[] = {
    {"Small", 100, false, 10.0, 0.01, 1000, 40, 4, true},
    {"W3", 100, false, 0.333, 1.0 / 128.0, 1000, 40, 4, true},
    {"Random", 200, true, 0.333, 1.0 / 128.0, 1000, 40, 4, true},
    {"W1", 31, false, 0.333, 1.0 / 128.0, 512, 128, 16, true},
};

const ObjectMask& MaskOf(const BenchScene& scene) {
  static ObjectMask mask;
  std::mt19937_64 random(20261220);
  for (int i = 0; i < ObjectMask::kSide; ++i) {
    for (int j = 0; j < ObjectMask::kSide; ++j) {
      const bool inside = i < scene.maskSide && j < scene.maskSide;
      mask.at(i, j) = inside && (!scene.random || (random() >> 62) == 0) ? 1 : 0;
    }
  }
  mask.maskWidth = scene.maskSide;
  mask.maskHeight = scene.maskSide;
  return mask;
}

RunOptions OptionsOf(const BenchScene& scene, int columns, PointSourceTier tier, int threads) {
  RunOptions options;
  options.parameters.sizePixels = scene.sizePixels;
  options.parameters.xMin = 0.0;
  options.parameters.yMin = 0.0;
  options.parameters.delta = scene.delta;
  options.parameters.xMax = (columns - 0.5) * scene.delta;
  options.parameters.yMax = (scene.side - 0.5) * scene.delta;
  options.templateFileName = Template(scene.side);
  options.outputFileName = (Scratch() / "out.bmp").string();
  options.tier = tier;
  options.threads = threads;
  return options;
}

void Tier(benchmark::State& state, const BenchScene& scene, PointSourceTier tier, bool allThreads, int levels = 2) {
  const int threads = allThreads ? static_cast<int>(std::thread::hardware_concurrency()) : 1;
  // On all threads every tier runs the whole grid: a few columns would leave
  // most workers idle, or blocks of columns narrower than their tiles.
  const int columns =
      allThreads || (tier == PointSourceTier::kAuto && scene.autoWholeGrid) ? scene.side : scene.phaseColumns;
  const ObjectMask& mask = MaskOf(scene);
  RunOptions options = OptionsOf(scene, columns, tier, threads);
  options.levels = levels;
  NullSurface surface;
  RunSummary summary;
  for (auto _ : state) summary = SynthesizePixels(options, mask, surface);
  if (!summary.ok()) state.SkipWithError(summary.error.c_str());
  const double samples = static_cast<double>(summary.samplesWritten);
  state.counters["columns"] = columns;
  state.counters["total_columns"] = scene.side;
  state.counters["separable_share"] = static_cast<double>(summary.separableSamples) / samples;
  state.counters["tile_share"] = static_cast<double>(summary.tileSamples) / samples;
  state.counters["phase_share"] = static_cast<double>(summary.phaseSamples) / samples;
  state.counters["reference_share"] = static_cast<double>(summary.fallbackSamples) / samples;
  state.counters["points"] = static_cast<double>(summary.objectPoints);
  state.counters["threads"] = threads;
  state.SetLabel(summary.engine);
}

void Peer(benchmark::State& state, const BenchScene& scene, bool allThreads) {
  const int threads = allThreads ? static_cast<int>(std::thread::hardware_concurrency()) : 1;
  const int columns = allThreads ? scene.phaseColumns : scene.peerColumns;
  const ObjectMask& mask = MaskOf(scene);
  std::vector<double> xo, yo;
  for (int i = 0; i < mask.maskWidth; ++i) {
    for (int j = 0; j < mask.maskHeight; ++j) {
      if (mask.at(i, j) != 1) continue;
      xo.push_back(i / scene.sizePixels);
      yo.push_back(j / scene.sizePixels);
    }
  }
  std::vector<double> xs, ys;
  for (int c = 0; c < columns; ++c) xs.push_back(c * scene.delta);
  for (int r = 0; r < scene.side; ++r) ys.push_back(r * scene.delta);
  std::vector<unsigned char> white(static_cast<std::size_t>(columns) * scene.side);
  const SynthesisParameters built;
  const double k = ComputeDerivedConstants(built).waveNumber;
  for (auto _ : state) {
    PeerDirectSum(xo.data(), yo.data(), static_cast<int>(xo.size()), xs.data(), columns, ys.data(), scene.side, k,
                  built.focus, threads, white.data());
    benchmark::DoNotOptimize(white.data());
  }
  state.counters["columns"] = columns;
  state.counters["total_columns"] = scene.side;
  state.counters["points"] = static_cast<double>(xo.size());
  state.counters["threads"] = threads;
}

// The separable product's loop alone, one thread, on the shape of Small (100
// object columns, 1000 rows a column): 8 floating-point operations per
// (object column, row), reported as GFLOP/s. (bench/tiers.sh runs these
// apart: the CSV report wants the same counters in every run.)
void Product(benchmark::State& state) {
  const std::size_t columns = static_cast<std::size_t>(state.range(0));
  const std::size_t rows = static_cast<std::size_t>(state.range(1));
  std::vector<double> xr(columns, 0.6), xi(columns, 0.8), zr(columns * rows, 0.5), zi(columns * rows, -0.25);
  std::vector<double> tr(rows), ti(rows);
  for (auto _ : state) {
    tessarine::detail::AccumulateSeparableProduct(xr.data(), xi.data(), zr.data(), zi.data(), columns, rows, tr.data(),
                                                  ti.data());
    benchmark::DoNotOptimize(tr.data());
    benchmark::DoNotOptimize(ti.data());
  }
  state.counters["gflops"] = benchmark::Counter(8.0 * static_cast<double>(columns * rows) * 1e-9,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

// The tile product's loop alone, one thread, on the tile shapes the engine
// uses (columns x 64 rows, 256 points a chunk): 4 operations per (column, row,
// point).
void TileProduct(benchmark::State& state) {
  const std::size_t columns = static_cast<std::size_t>(state.range(0));
  const std::size_t rows = static_cast<std::size_t>(state.range(1));
  const std::size_t points = 256;
  std::vector<double> ar(columns * points, 0.6), ai(columns * points, 0.8), br(points * rows, 0.5),
      bi(points * rows, -0.25), s(columns * rows, 0.0);
  for (auto _ : state) {
    tessarine::detail::AccumulateTileProduct(ar.data(), ai.data(), points, br.data(), bi.data(), columns, points, rows,
                                             s.data());
    benchmark::DoNotOptimize(s.data());
  }
  state.counters["gflops"] = benchmark::Counter(4.0 * static_cast<double>(columns * rows * points) * 1e-9,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

#ifdef TESSARINE_BENCH_OPENBLAS
// The same product as one real dgemm of OpenBLAS on one thread, laid out as
// BLAS wants it: S (rows x columns) += [Bi | Br] (rows x 2 points) times
// [Ar ; Ai] (2 points x columns), all column-major. OpenBLAS may fuse and
// chooses its own summation order; the count of operations is the same.
void TileProductOpenBlas(benchmark::State& state) {
  const std::size_t columns = static_cast<std::size_t>(state.range(0));
  const std::size_t rows = static_cast<std::size_t>(state.range(1));
  const std::size_t points = 256;
  openblas_set_num_threads(1);
  std::vector<double> a(2 * points * columns), b(rows * 2 * points), s(columns * rows, 0.0);
  for (std::size_t c = 0; c < columns; ++c)
    for (std::size_t p = 0; p < points; ++p) {
      a[c * 2 * points + p] = 0.6;
      a[c * 2 * points + points + p] = 0.8;
    }
  for (std::size_t p = 0; p < points; ++p)
    for (std::size_t r = 0; r < rows; ++r) {
      b[p * rows + r] = -0.25;
      b[(points + p) * rows + r] = 0.5;
    }
  const int m = static_cast<int>(rows), n = static_cast<int>(columns), k = static_cast<int>(2 * points);
  for (auto _ : state) {
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, m, n, k, 1.0, b.data(), m, a.data(), k, 1.0, s.data(), m);
    benchmark::DoNotOptimize(s.data());
  }
  state.counters["gflops"] = benchmark::Counter(4.0 * static_cast<double>(columns * rows * points) * 1e-9,
                                                benchmark::Counter::kIsIterationInvariantRate);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  for (const BenchScene& scene : kScenes) {
    for (const bool all : {false, true}) {
      const std::string suffix = all ? "/all_threads" : "/one_thread";
      const std::string name(scene.name);
      benchmark::RegisterBenchmark((name + "/auto" + suffix).c_str(),
                                   [&scene, all](benchmark::State& s) { Tier(s, scene, PointSourceTier::kAuto, all); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(3);
      benchmark::RegisterBenchmark((name + "/phase" + suffix).c_str(),
                                   [&scene, all](benchmark::State& s) { Tier(s, scene, PointSourceTier::kPhase, all); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(3);
      // 256 phase levels: the tile product's real parts too, and a bound that
      // must stay below |S| sin(pi / 256).
      benchmark::RegisterBenchmark(
          (name + "/levels256_auto" + suffix).c_str(),
          [&scene, all](benchmark::State& s) { Tier(s, scene, PointSourceTier::kAuto, all, 256); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(3);
      benchmark::RegisterBenchmark(
          (name + "/levels256_phase" + suffix).c_str(),
          [&scene, all](benchmark::State& s) { Tier(s, scene, PointSourceTier::kPhase, all, 256); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(3);
      benchmark::RegisterBenchmark((name + "/peer" + suffix).c_str(),
                                   [&scene, all](benchmark::State& s) { Peer(s, scene, all); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(3);
    }
  }
  benchmark::RegisterBenchmark("Product", Product)->Args({100, 1000})->Args({100, 64})->Args({1000, 1000});
  benchmark::RegisterBenchmark("TileProduct", TileProduct)->Args({64, 64})->Args({34, 64});
#ifdef TESSARINE_BENCH_OPENBLAS
  benchmark::RegisterBenchmark("TileProductOpenBlas", TileProductOpenBlas)->Args({64, 64})->Args({34, 64});
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// The point-source tiers against each other and against a skilled user's
// direct sum (bench/direct_sum_peer.h, in double and in float), on the scenes
// docs/performance.md reports (built-in optics, F = 2500 mm, wavelength
// 0.00066 mm):
//   Small:  a 100 x 100 black square at size-pixels 10 (10 mm), a 1000 x 1000
//           grid 0.01 mm apart;
//   W3:     the same square at size-pixels 0.333 (300 mm), 1000 x 1000 samples
//           1/128 mm apart;
//   Random: a 200 x 200 picture, each pixel black with probability 1/4
//           (10,027 points), the optics and grid of W3;
//   W1:     a 31 x 31 square at size-pixels 0.333, 512 x 512 samples 1/128 mm
//           apart; short runs, timed as Letter's are (below), with W1/auto_file
//           beside;
//   W1n:    W1's optics and grid with a 316 x 316 square (99,856 points);
//   Big:    a 500 x 500 picture, each pixel black with probability 0.3
//           (75,222 points), size-pixels 20, 1024 x 1024 samples 0.01 mm
//           apart: its points lie on the grid's lattice, 5 steps apart.
//   BigHalf: Big's picture at size-pixels 40 (12.5 mm), its points 2.5 steps
//           apart: four classes of points (i mod 2, j mod 2), each on a
//           lattice of 5 steps, a convolution each.
// Where the points lie on the lattice (Small, Big, BigHalf) the FFT tier runs too,
// forced (fft), and the automatic choice without it (auto_before: a memory
// budget of one byte, so that the tier is skipped), both on the whole grid.
//   Letter: the shipped example (examples/letter.toml): the 24 x 24 letter of
//           examples/letter.bmp (111 points) at size-pixels 4, 512 x 512
//           samples 0.025 mm apart from -6.4 mm. Its runs are short, so every
//           one of them, the tiers' too, is timed from the loaded mask to the
//           filled raster (kept, not saved, on a blank raster), as the peers
//           are; Letter/auto_file times the same run with the template read
//           and the hologram saved, beside.
// Every column of a grid costs about the same for the exact phase and for the
// peers, so on one thread those are timed on the first `columns` columns and
// bench/tiers.sh scales them to the whole grid; the automatic choice runs the
// whole grid (the separable product's row factors are made once per run, and
// the tile product's column blocks are as wide as the grid allows). On all
// the threads the process may use (its CPU affinity: `taskset` narrows it),
// everything runs the whole grid. A peer is timed from the loaded mask to its
// filled raster: the object points gathered, the grid's coordinates formed,
// every sample's sign.
// Counters: the columns timed, the terms (samples x points), the share of
// samples each tier certified, and the samples compared with the program's
// own raster of the scene and how many of them differ ("wrong").

#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <sched.h>

#include "bench/direct_sum_peer.h"
#ifdef TESSARINE_BENCH_OPENBLAS
#include <cblas.h>
#endif
#include "synthesis/engine/fft_tier.h"
#include "synthesis/engine/point_source_tier_plan.h"
#include "synthesis/engine/separable_product.h"
#include "synthesis/engine/separable_tier.h"
#include "synthesis/engine/sine_sum.h"
#include "synthesis/engine/tile_product.h"
#include "synthesis/engine/tile_tier.h"
#include "bench/bench_files.h"
#include "synthesis/bmp/bmp_codec.h"
#include "synthesis/column_frame.h"
#include "synthesis/engine/synthesis_engine.h"
#include "synthesis/hologram_raster.h"
#include "synthesis/object_mask.h"
#include "synthesis/picture.h"
#include "synthesis/picture_file.h"
#include "synthesis/point_source.h"
#include "synthesis/synthesis_run.h"
#include "synthesis/usable_cpus.h"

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
  int peerColumns;  // columns timed for the peers on one thread
  bool autoWholeGrid;  // time the automatic choice on the whole grid
  double blackShare = 0.0;  // with random: each pixel black with this probability (0: a quarter)
  bool onTheLattice = false;  // time the FFT tier and the automatic choice without it
  double xMin = 0.0, yMin = 0.0;
  const char* maskFile = nullptr;  // a picture under the source tree instead of a square
  bool keepRaster = false;  // time to the filled raster, no template read and no save
};

const BenchScene kScenes[] = {
    {"Small", 100, false, 10.0, 0.01, 1000, 40, 40, true, 0.0, true},
    {"W3", 100, false, 0.333, 1.0 / 128.0, 1000, 40, 40, true},
    {"Random", 200, true, 0.333, 1.0 / 128.0, 1000, 40, 40, true},
    {"W1", 31, false, 0.333, 1.0 / 128.0, 512, 128, 128, true, 0.0, false, 0.0, 0.0, nullptr, true},
    {"W1n", 316, false, 0.333, 1.0 / 128.0, 512, 16, 16, true},
    {"Big", 500, true, 20.0, 0.01, 1024, 8, 8, true, 0.3, true},
    {"BigHalf", 500, true, 40.0, 0.01, 1024, 8, 8, true, 0.3, true},
    {"Letter", 24, false, 4.0, 0.025, 512, 512, 512, true, 0.0, true, -6.4, -6.4, "examples/letter.bmp", true},
};

const ObjectMask& MaskOf(const BenchScene& scene) {
  static ObjectMask mask;
  if (scene.maskFile != nullptr) {
    // As the CLI scans it (threshold 0).
    Result<Picture> input = ReadPictureFile(std::string(TESSARINE_SOURCE_DIR) + "/" + scene.maskFile,
                                            kInputPictureLimits, PictureRole::kInput);
    NullSurface surface;
    if (!input.ok() || !ScanInputPicture(input.value, surface, mask, scene.maskFile).ok()) mask.maskWidth = 0;
    return mask;
  }
  std::mt19937_64 random(20261220);
  for (int i = 0; i < ObjectMask::kSide; ++i) {
    for (int j = 0; j < ObjectMask::kSide; ++j) {
      const bool inside = i < scene.maskSide && j < scene.maskSide;
      const bool black = scene.blackShare > 0.0 ? static_cast<double>(random() >> 11) * 0x1p-53 < scene.blackShare
                                                : (random() >> 62) == 0;
      mask.at(i, j) = inside && (!scene.random || black) ? 1 : 0;
    }
  }
  mask.maskWidth = scene.maskSide;
  mask.maskHeight = scene.maskSide;
  return mask;
}

RunOptions OptionsOf(const BenchScene& scene, int columns, PointSourceTier tier, int threads) {
  RunOptions options;
  options.parameters.sizePixels = scene.sizePixels;
  options.parameters.xMin = scene.xMin;
  options.parameters.yMin = scene.yMin;
  options.parameters.delta = scene.delta;
  options.parameters.xMax = scene.xMin + (columns - 0.5) * scene.delta;
  options.parameters.yMax = scene.yMin + (scene.side - 0.5) * scene.delta;
  options.templateFileName = Template(scene.side);
  if (scene.keepRaster) options.blankSize = HologramSize{false, scene.side, scene.side};
  options.outputFileName = (Scratch() / "out.bmp").string();
  options.tier = tier;
  options.threads = threads;
  return options;
}

// The threads the process may run on, as its CPU affinity says: under
// `taskset -c 4-7` that is 4, not the machine's count.
int UsableThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

// The whites of a raster's first `columns` columns, [c * rows + r].
std::vector<unsigned char> WhitesOf(const HologramRaster& raster, int columns, int rows) {
  std::vector<unsigned char> white(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
  for (int c = 0; c < columns; ++c) {
    for (int r = 0; r < rows; ++r) {
      white[static_cast<std::size_t>(c) * static_cast<std::size_t>(rows) + static_cast<std::size_t>(r)] =
          raster.picture.IndexAt(c, r) == raster.whiteIndex;
    }
  }
  return white;
}

// The program's own raster of the whole scene, made once by the automatic
// choice on every usable thread (the suite checks that it writes the
// reference engine's bits; the reference itself would take minutes a scene),
// as whites [c * side + r].
const std::vector<unsigned char>& ProgramWhites(const BenchScene& scene) {
  static std::map<const BenchScene*, std::vector<unsigned char>> made;
  auto found = made.find(&scene);
  if (found != made.end()) return found->second;
  HologramRaster raster;
  RunOptions options = OptionsOf(scene, scene.side, PointSourceTier::kAuto, UsableThreads());
  options.keepRaster = &raster;
  NullSurface surface;
  const RunSummary summary = SynthesizePixels(options, MaskOf(scene), surface);
  std::vector<unsigned char> white;
  if (summary.ok()) white = WhitesOf(raster, scene.side, scene.side);
  return made.emplace(&scene, std::move(white)).first->second;
}

// How many of the first `columns` columns' samples differ from the program's
// raster; -1 when the program's raster could not be made.
double WrongSamples(const BenchScene& scene, const std::vector<unsigned char>& white, int columns) {
  const std::vector<unsigned char>& program = ProgramWhites(scene);
  if (program.empty()) return -1.0;
  const std::size_t count = static_cast<std::size_t>(columns) * static_cast<std::size_t>(scene.side);
  std::size_t wrong = 0;
  for (std::size_t s = 0; s < count; ++s) wrong += white[s] != program[s];
  return static_cast<double>(wrong);
}

// withoutFft: the automatic choice as it was before the FFT tier, which a
// budget of one byte keeps off; toFile: the template read and the hologram
// saved, for the end-to-end time; levels: the phase levels written;
// warmKernel: the FFT tier's kernel transform kept from the run before (a
// second run with the same optics in one process); else every run is timed
// without it, as a fresh process's first run.
void Tier(benchmark::State& state, const BenchScene& scene, PointSourceTier tier, bool allThreads,
          bool withoutFft = false, bool toFile = false, int levels = 2, bool warmKernel = false) {
  const int threads = allThreads ? UsableThreads() : 1;
  // On all threads every tier runs the whole grid: a few columns would leave
  // most workers idle, or blocks of columns narrower than their tiles. The
  // FFT tier's transforms are made per run, so it runs the whole grid too.
  const int columns =
      allThreads || tier == PointSourceTier::kFft || (tier == PointSourceTier::kAuto && scene.autoWholeGrid)
      ? scene.side
      : scene.phaseColumns;
  const ObjectMask& mask = MaskOf(scene);
  RunOptions options = OptionsOf(scene, columns, tier, threads);
  if (withoutFft) options.memoryBudget = 1;
  HologramRaster kept;
  if (toFile) options.blankSize.reset();
  // Grays go into a blank gray picture: the 1-bit template holds none.
  if (levels > 2) options.blankSize = HologramSize{false, scene.side, scene.side};
  if (options.blankSize) options.keepRaster = &kept;
  options.levels = levels;
  NullSurface surface;
  RunSummary summary;
  if (warmKernel) summary = SynthesizePixels(options, mask, surface);
  for (auto _ : state) {
    if (!warmKernel) {
      state.PauseTiming();
      tessarine::detail::ClearFftKernelCache();
      state.ResumeTiming();
    }
    summary = SynthesizePixels(options, mask, surface);
  }
  if (!summary.ok()) state.SkipWithError(summary.error.c_str());
  // The saved file (or the kept raster), read back untimed, against the
  // program's raster of the whole scene: every tier writes the reference's
  // bits, so this is 0.
  const Result<HologramRaster> saved = options.keepRaster != nullptr ? Result<HologramRaster>(std::move(kept))
                                                                     : OpenHologramRaster(options.outputFileName);
  // A raster of levels has no whites to compare (-1: not compared).
  const double wrong =
      saved.ok() && levels == 2 ? WrongSamples(scene, WhitesOf(saved.value, columns, scene.side), columns) : -1.0;
  const double samples = static_cast<double>(summary.samplesWritten);
  // Every run reports the same counters (the CSV report wants them all in its
  // first run).
  state.counters["columns"] = columns;
  state.counters["total_columns"] = scene.side;
  state.counters["fft_share"] = static_cast<double>(summary.fftSamples) / samples;
  state.counters["separable_share"] = static_cast<double>(summary.separableSamples) / samples;
  state.counters["tile_share"] = static_cast<double>(summary.tileSamples) / samples;
  state.counters["phase_share"] = static_cast<double>(summary.phaseSamples) / samples;
  state.counters["reference_share"] = static_cast<double>(summary.fallbackSamples) / samples;
  state.counters["points"] = static_cast<double>(summary.objectPoints);
  state.counters["terms"] = samples * static_cast<double>(summary.objectPoints);
  state.counters["compared"] = samples;
  state.counters["wrong"] = wrong;
  state.counters["threads"] = threads;
  state.SetLabel(summary.engine);
}

using PeerSum = void (*)(const double* xo, const double* yo, int points, const double* xs, int columns,
                         const double* ys, int rows, double k, double focus, int threads, unsigned char* white);

void Peer(benchmark::State& state, const BenchScene& scene, PeerSum sum, bool allThreads) {
  const int threads = allThreads ? UsableThreads() : 1;
  const int columns = allThreads ? scene.side : scene.peerColumns;
  const ObjectMask& mask = MaskOf(scene);
  // The program's optics and grid: the same k (with the program's pi), the
  // same coordinates (its loops' repeated additions).
  const SynthesisParameters p = OptionsOf(scene, columns, PointSourceTier::kAuto, threads).parameters;
  const double k = ComputeDerivedConstants(p).waveNumber;
  std::vector<unsigned char> white;
  std::size_t points = 0;
  for (auto _ : state) {
    std::vector<double> xo, yo;
    xo.reserve(ObjectMask::kSide);
    yo.reserve(ObjectMask::kSide);
    for (int i = 0; i < mask.maskWidth; ++i) {
      for (int j = 0; j < mask.maskHeight; ++j) {
        if (mask.at(i, j) != 1) continue;
        xo.push_back(static_cast<double>(i) / p.sizePixels);
        yo.push_back(static_cast<double>(j) / p.sizePixels);
      }
    }
    std::vector<double> xs, ys;
    for (double x = p.xMin; x < p.xMax; x = x + p.delta) xs.push_back(x);
    for (double y = p.yMin; y < p.yMax; y = y + p.delta) ys.push_back(y);
    white.assign(xs.size() * ys.size(), 0);
    sum(xo.data(), yo.data(), static_cast<int>(xo.size()), xs.data(), static_cast<int>(xs.size()), ys.data(),
        static_cast<int>(ys.size()), k, p.focus, threads, white.data());
    benchmark::DoNotOptimize(white.data());
    points = xo.size();
  }
  const double samples = static_cast<double>(columns) * scene.side;
  state.counters["columns"] = columns;
  state.counters["total_columns"] = scene.side;
  state.counters["points"] = static_cast<double>(points);
  state.counters["terms"] = samples * static_cast<double>(points);
  state.counters["compared"] = samples;
  state.counters["wrong"] = WrongSamples(scene, white, columns);
  state.counters["threads"] = threads;
  state.SetLabel(bench::PeerInstructionSet());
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

// The rates a run's plan prices each tier's work at (app/run_plan.cpp), on
// one thread, per unit of work as PlanPointSourceTiers counts it.

// The scene's grid and object points as a run forms them.
struct TierScene {
  SynthesisParameters parameters;
  DerivedConstants constants;
  std::vector<MaskCell> points;
  FrameGrid grid;
};

TierScene TierSceneOf(const BenchScene& scene) {
  TierScene t;
  const RunOptions options = OptionsOf(scene, scene.side, PointSourceTier::kAuto, 1);
  t.parameters = options.parameters;
  t.constants = ComputeDerivedConstants(t.parameters);
  t.points = GatherObjectPoints(MaskOf(scene));
  t.grid.xs = GridCoordinates(t.parameters.xMin, t.parameters.delta, scene.side);
  t.grid.ys = GridCoordinates(t.parameters.yMin, t.parameters.delta, scene.side);
  return t;
}

// The separable tier on Small, as the engine runs it on one thread: the row
// factors, then every column's product, bounds and sign test. Per term:
// sample x object column, and row x point for the row factors.
void RateSeparable(benchmark::State& state) {
  const TierScene t = TierSceneOf(kScenes[0]);
  const std::size_t rows = t.grid.ys.size();
  std::vector<double> sums(rows), bounds(rows);
  std::int64_t certified = 0;
  for (auto _ : state) {
    const auto tier = tessarine::detail::SeparableTier::Prepare(t.parameters, t.constants, t.points, t.grid, 1);
    auto scratch = tier->MakeScratch();
    for (const double x : t.grid.xs) {
      tier->SumColumn(x, scratch, sums, bounds);
      for (std::size_t r = 0; r < rows; ++r) certified += std::abs(sums[r]) > bounds[r] ? 1 : 0;
    }
  }
  benchmark::DoNotOptimize(certified);
  const PointSourceTierPlan plan = PlanPointSourceTiers(t.parameters, t.points, t.grid, PointSourceTier::kSeparable, 1);
  state.counters["ns_per_term"] = benchmark::Counter(
      plan.separableTerms * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The exact-phase sum on W3's 10,000 points, per term (sample x point).
void RatePhase(benchmark::State& state) {
  const TierScene t = TierSceneOf(kScenes[1]);
  const tessarine::detail::SineSumKernel& kernel = tessarine::detail::BestSineSumKernel();
  std::vector<double> xo, yo;
  for (const MaskCell& cell : t.points) {
    xo.push_back(PointSourcePosition(cell.i, t.parameters.sizePixels));
    yo.push_back(PointSourcePosition(cell.j, t.parameters.sizePixels));
  }
  const std::size_t samples = 256;
  const double focusSquared = FocusSquared(t.parameters.focus);
  double total = 0.0;
  for (auto _ : state) {
    for (std::size_t s = 0; s < samples; ++s) {
      bool outOfRange = false;
      total += kernel.sumSines(xo.data(), yo.data(), xo.size(), t.grid.xs[s], t.grid.ys[s], focusSquared,
                               t.constants.waveNumber, &outOfRange);
    }
  }
  benchmark::DoNotOptimize(total);
  state.counters["ns_per_term"] =
      benchmark::Counter(static_cast<double>(samples * xo.size()) * 1e-9,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The tile tier on W3's points: tiles of three shapes, forced to rank 1 or 2,
// and the geometry bound alone, each timed apart; the time of a tile of w x h
// samples is n (rank w h a + (w + h + 1) b + g), solved for the product's
// rate a (per sample x point of one product), the factors' b (per point x
// column or row) and the geometry's g (per point x tile) by least squares.
void RateTile(benchmark::State& state) {
  using tessarine::detail::TileTier;
  const TierScene t = TierSceneOf(kScenes[1]);
  const auto tier = TileTier::Prepare(t.parameters, t.constants, t.points, tessarine::detail::BestSineSumKernel());
  TileTier::Scratch scratch = tier->MakeScratch();
  std::vector<double> sums(TileTier::kSide * TileTier::kSide), bounds(sums.size());
  const std::span<const double> xs(t.grid.xs), ys(t.grid.ys);
  struct Shape {
    std::size_t w, h;
    int rank;
    double seconds;
  };
  Shape shapes[] = {{64, 64, 1, 0}, {64, 64, 2, 0}, {64, 8, 1, 0}, {8, 64, 1, 0}, {8, 8, 1, 0}};
  double geometrySeconds = 0.0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    for (Shape& shape : shapes) {
      const Clock::time_point start = Clock::now();
      benchmark::DoNotOptimize(
          tier->SumTile(xs.subspan(128, shape.w), ys.subspan(128, shape.h), scratch, sums, bounds, true, shape.rank));
      shape.seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    const Clock::time_point start = Clock::now();
    benchmark::DoNotOptimize(tier->BoundOf(xs.subspan(128, 64), ys.subspan(128, 64), true, 1).taken);
    geometrySeconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  const double runs = static_cast<double>(state.iterations()), n = static_cast<double>(t.points.size());
  const double g = geometrySeconds / runs / n * 1e9;
  // Least squares in a and b over the shapes: rows (rank w h, w + h + 1), right side t / n - g.
  double saa = 0, sab = 0, sbb = 0, sat = 0, sbt = 0;
  for (const Shape& shape : shapes) {
    const double pa = shape.rank * static_cast<double>(shape.w * shape.h);
    const double pb = static_cast<double>(shape.w + shape.h + 1);
    const double right = shape.seconds / runs / n * 1e9 - g;
    saa += pa * pa;
    sab += pa * pb;
    sbb += pb * pb;
    sat += pa * right;
    sbt += pb * right;
  }
  const double det = saa * sbb - sab * sab;
  state.counters["product_ns_per_term"] = (sat * sbb - sbt * sab) / det;
  state.counters["factor_ns_per_term"] = (saa * sbt - sab * sat) / det;
  state.counters["geometry_ns_per_term"] = g;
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

// For bench/plan_check.sh: each scene as tessarine-cli takes it, written to
// `folder`: NAME.bmp, the object picture (its black pixels the mask's points),
// and NAME.args, the options of the run on one line (the grid as the
// benchmark's, a blank template of its size). The names go to stdout, one a
// line.
int WriteSceneFiles(const std::filesystem::path& folder) {
  for (const BenchScene& scene : kScenes) {
    const ObjectMask& mask = MaskOf(scene);
    Picture picture(scene.maskSide, scene.maskSide, 1);
    picture.palette()[1] = PaletteEntry{255, 255, 255, 0};
    for (int i = 0; i < scene.maskSide; ++i) {
      for (int j = 0; j < scene.maskSide; ++j)
        picture.SetIndexAt(i, scene.maskSide - 1 - j, mask.at(i, j) == 1 ? 0 : 1);
    }
    const std::string name(scene.name);
    if (!WriteBmpFile(picture, (folder / (name + ".bmp")).string()).ok()) return 1;
    const SynthesisParameters p = OptionsOf(scene, scene.side, PointSourceTier::kAuto, 1).parameters;
    // The shortest text that reads back as the same double: the command
    // line takes numbers of at most 19 characters.
    const auto number = [](double value) {
      char text[32];
      return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
    };
    const std::string side = std::to_string(scene.side);
    std::ofstream(folder / (name + ".args"))
        << "--model pixels --input " << name << ".bmp --size " << side << "x" << side << " --size-pixels "
        << number(p.sizePixels) << " --xmin " << number(p.xMin) << " --xmax " << number(p.xMax) << " --ymin "
        << number(p.yMin) << " --ymax " << number(p.yMax) << " --delta " << number(p.delta) << "\n";
    std::printf("%s\n", scene.name);
  }
  return 0;
}

int main(int argc, char** argv) {
  const std::string sceneFiles = "--scene-files=";
  if (argc == 2 && std::string(argv[1]).rfind(sceneFiles, 0) == 0) {
    return WriteSceneFiles(std::string(argv[1]).substr(sceneFiles.size()));
  }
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
      benchmark::RegisterBenchmark(
          (name + "/peer64" + suffix).c_str(),
          [&scene, all](benchmark::State& s) { Peer(s, scene, bench::PeerDirectSumDouble, all); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(3);
      if (scene.onTheLattice) {
        benchmark::RegisterBenchmark((name + "/fft" + suffix).c_str(),
                                     [&scene, all](benchmark::State& s) { Tier(s, scene, PointSourceTier::kFft, all); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
        benchmark::RegisterBenchmark(
            (name + "/auto_warm" + suffix).c_str(),
            [&scene, all](benchmark::State& s) { Tier(s, scene, PointSourceTier::kAuto, all, false, false, 2, true); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
        benchmark::RegisterBenchmark(
            (name + "/auto_before" + suffix).c_str(),
            [&scene, all](benchmark::State& s) { Tier(s, scene, PointSourceTier::kAuto, all, true); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
      }
      benchmark::RegisterBenchmark(
          (name + "/peer32" + suffix).c_str(),
          [&scene, all](benchmark::State& s) { Peer(s, scene, bench::PeerDirectSumFloat, all); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(3);
      // 256 phase levels: the tile product's real parts too, and a bound that
      // must stay below |S| sin(pi / 256). Not on Big, whose points the
      // products would take minutes over (the FFT tier is binary).
      if (scene.maskSide <= 200) {
        benchmark::RegisterBenchmark(
            (name + "/levels256_auto" + suffix).c_str(),
            [&scene, all](benchmark::State& s) { Tier(s, scene, PointSourceTier::kAuto, all, false, false, 256); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
        benchmark::RegisterBenchmark(
            (name + "/levels256_phase" + suffix).c_str(),
            [&scene, all](benchmark::State& s) { Tier(s, scene, PointSourceTier::kPhase, all, false, false, 256); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
      }
    }
    if (scene.keepRaster) {
      benchmark::RegisterBenchmark(
          (std::string(scene.name) + "/auto_file/all_threads").c_str(),
          [&scene](benchmark::State& s) { Tier(s, scene, PointSourceTier::kAuto, true, false, true); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(3);
    }
  }
  benchmark::RegisterBenchmark("Product", Product)->Args({100, 1000})->Args({100, 64})->Args({1000, 1000});
  benchmark::RegisterBenchmark("TileProduct", TileProduct)->Args({64, 64})->Args({34, 64});
  benchmark::RegisterBenchmark("Rate/separable", RateSeparable)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Rate/tile", RateTile)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Rate/phase", RatePhase)->Unit(benchmark::kMillisecond);
#ifdef TESSARINE_BENCH_OPENBLAS
  benchmark::RegisterBenchmark("TileProductOpenBlas", TileProductOpenBlas)->Args({64, 64})->Args({34, 64});
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

#pragma once

// One synthesis run: the grid, the raster, the progress bar, the save. The two
// diffraction models share this frame and differ only in what one object point
// contributes to one sample.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <optional>
#include <string_view>

#include "synthesis/drawing_surface.h"
#include "synthesis/hologram_raster.h"
#include "synthesis/object_mask.h"
#include "synthesis/picture_file.h"
#include "synthesis/result.h"
#include "synthesis/synthesis_parameters.h"

namespace tessarine {

// Which engine computes a run. Both write the same file, bit for bit.
enum class Engine {
  kFast,  // threads over columns, vector kernels, certified signs
  kReference,  // one sample at a time, literally, on the calling thread
};

// How the fast engine sums a point-source sample, cheapest first. Every tier
// certifies the signs it gives and sends the samples it cannot certify on to
// the next (the exact-phase sum, then the reference's own), so the file never
// depends on the choice, only the time does.
enum class PointSourceTier {
  kAuto,  // the FFT convolution where the lattice holds and it is predicted the fastest; else the
          // separable product where its predicted bound is small, then the tile product on every
          // tile where its bound is; then the exact phase
  kSeparable,  // the separable product wherever it can run at all, then the exact phase
  kTile,  // the tile product on every tile where it can run at all, then the exact phase
  kPhase,  // the exact-phase sine sum
  kFft,  // the convolution by FFT where the object's points lie on the grid's lattice (fft_lattice.h), then the
         // exact phase
};

// The diffraction model of a run.
enum class SynthesisMode {
  Pixels = 1,  // point sources
  Rectangle = 2,  // square apertures
};

// The word for a model wherever it is written out: the command line's
// --model, set-up files, summaries, a PNG's text chunk.
constexpr const char* ModelName(SynthesisMode mode) { return mode == SynthesisMode::Pixels ? "pixels" : "rectangle"; }

// The model a word names, or nothing for any other word.
constexpr std::optional<SynthesisMode> ModelNamed(std::string_view word) {
  if (word == ModelName(SynthesisMode::Pixels)) return SynthesisMode::Pixels;
  if (word == ModelName(SynthesisMode::Rectangle)) return SynthesisMode::Rectangle;
  return std::nullopt;
}

// What a run is asked to do. The run forms its derived constants from the
// parameters itself, once, at its start (ColumnFrame::Start).
struct RunOptions {
  SynthesisParameters parameters;
  SynthesisMode model = SynthesisMode::Pixels;
  std::string templateFileName = "none.bmp";
  // When set, the hologram is made without a template: templateFileName is
  // not read, and the raster is OpenBlankHologramRaster's, of this size or of
  // the grid's.
  std::optional<HologramSize> blankSize;
  std::string outputFileName;
  ImageFormat outputFormat = ImageFormat::kBmp;
  std::vector<PngText> outputTexts;  // a PNG output's text chunks: how it was made
  Engine engine = Engine::kFast;
  int threads = 0;  // fast engine: worker threads; 0 means one per CPU the process may run on
  PointSourceTier tier = PointSourceTier::kAuto;  // fast engine, point sources
  // Phase levels (synthesis/phase_level.h): 2 and no gray map is the binary
  // hologram; more levels, or a gray map of one gray per level, write grays.
  int levels = 2;
  std::vector<std::uint8_t> grayMap;
  // When set, every object point's wave gets a random phase offset drawn from
  // this seed in the points' summation order (synthesis/random_phase.h).
  std::optional<std::uint64_t> randomPhaseSeed;
  // Fast engine, point sources: the bytes the FFT tier may take (it is
  // skipped, with a warning, where it would need more); 0: half of the memory
  // the system says is available.
  std::uint64_t memoryBudget = 0;
  // When set, the run looks at it between samples (the reference engine) or
  // blocks of columns (the fast engine) and during the save, up to the moment the output
  // is replaced, and stops without writing anything once it is true.
  const std::atomic<bool>* cancel = nullptr;
  // When set, nothing is saved and outputFileName is not used: once the run
  // has gone through, its raster is moved here, for a caller that keeps the
  // hologram in memory (the Python module). A refused or cancelled run leaves
  // it as it was.
  HologramRaster* keepRaster = nullptr;
};

// Whether a run's points have weights of their own: a random phase, or a grey
// object with an amplitude other than 1. Every other run is the binary
// object's, whose terms are summed unweighted.
inline bool WeightedRun(const RunOptions& options, const ObjectMask& mask) {
  return options.randomPhaseSeed.has_value() || !UnitAmplitudes(mask);
}

// Whether a cancel flag, if there is one, has been raised. A relaxed load: the
// flag carries no data, it only asks the run to stop.
inline bool CancelRequested(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

inline bool Cancelled(const RunOptions& options) { return CancelRequested(options.cancel); }

inline constexpr const char* kCancelledMessage = "the run was interrupted; nothing was written";

// The failure of whatever a cancel stopped: kCancelledMessage, of its own kind.
inline Failure CancelledFailure() { return Failure(kCancelledMessage, FailureKind::kCancelled); }

// What kept a run from saving its hologram.
enum class RunFailure {
  kNone,
  kGrid,  // refused before it began: a grid loop could not end
  kTemplate,  // refused before it began: the template could not be read, or a blank size is no picture
  kSave,  // the hologram was computed but could not be written
  kCancelled,  // stopped on request before its save was done; nothing was written
};

// Samples by the fast engine's tier that decided them.
struct TierCounts {
  std::int64_t fallback = 0;  // recomputed by the reference path
  std::int64_t separable = 0, tile = 0, phase = 0;
  std::int64_t fft = 0;
};

struct [[nodiscard]] RunSummary {
  std::int64_t columns = 0;  // grid columns visited
  std::int64_t rows = 0;  // samples in every column
  std::int64_t samplesWritten = 0;  // samples that landed in the raster
  // The raster's size (the template's, or the blank picture's); 0 x 0 when the
  // run was refused before it had one.
  std::int64_t pictureWidth = 0, pictureHeight = 0;
  std::int64_t objectPoints = 0;
  std::int64_t ticks = 0;  // progress ticks drawn
  double seconds = 0.0;
  std::string engine;  // "reference", or "fast/" and the vector kernel
  int threads = 1;
  // Fast engine: samples whose sign could not be certified and were recomputed
  // by the reference path.
  std::int64_t fallbackSamples = 0;
  // Fast engine, point sources: samples whose sign the separable product
  // certified, and samples the exact-phase sine sum certified.
  std::int64_t separableSamples = 0;
  std::int64_t tileSamples = 0;  // ... and samples the tile product certified
  std::int64_t phaseSamples = 0;
  std::int64_t fftSamples = 0;  // ... and samples the FFT convolution certified
  int ranks = 1;  // processes that shared the run (tessarine-mpi); threads is then per rank
  // The CPUs the process may run on (tessarine-mpi: the fewest any rank may),
  // those online on its machine, and whether the thread count was left to its
  // default, one per usable CPU. The engines leave them 0; a front end that
  // reports them fills them in (CountCpus, synthesis/usable_cpus.h).
  int cpus = 0, onlineCpus = 0;
  bool defaultThreads = false;
  // What the run did otherwise than asked, though its file is the same: fewer
  // threads than requested, for one.
  std::vector<std::string> warnings;
  bool saved = false;
  RunFailure failure = RunFailure::kNone;
  // Why the run was refused before it began (a grid that cannot end, a template
  // that cannot be read) or why its hologram could not be saved; "" when saved.
  std::string error;
  bool ok() const { return error.empty(); }
};

// What a summary counted per tier, for a run made of parts (ColumnFrame::AddTierCounts).
inline TierCounts TierCountsOf(const RunSummary& summary) {
  return {summary.fallbackSamples, summary.separableSamples, summary.tileSamples, summary.phaseSamples,
          summary.fftSamples};
}

// The grid's size as the sampling loops will count it: x runs from xMin by
// repeated addition of delta while x < xMax, and y likewise in every column.
struct GridPlan {
  std::int64_t columns = 0;
  std::int64_t rows = 0;  // 0 when there is no column
};

// The largest column or row count a run accepts; raster addresses are 32-bit.
inline constexpr std::int64_t kMaxGridSteps = 2147483647;

// Refuses grids whose loops could never end or would run past kMaxGridSteps:
// a grid value that is not finite, or a delta that is not positive or too small
// to advance a coordinate, for a loop that is entered, with a message naming
// the parameter. Every other grid, including one with no columns or rows, is
// counted and accepted. Counting a grid of billions of steps takes seconds:
// when `cancel` is set and turns true meanwhile, the count stops and the result
// is a failure with kCancelledMessage.
// How the refusals name the five values: by default as the parameters are
// named; a front end passes the names its user knows (the dialog its captions).
struct GridNames {
  std::string xMin = "xMin", xMax = "xMax", yMin = "yMin", yMax = "yMax", delta = "delta";
};
Result<GridPlan> PlanGrid(const SynthesisParameters& parameters, const std::atomic<bool>* cancel = nullptr,
                          const GridNames& names = {});

// The first `count` coordinates first, first + delta, ... of a grid axis,
// formed by repeated addition as the reference's loops form them: the one
// place the engines, the column frame and tessarine-mpi take them from.
std::vector<double> GridCoordinates(double first, double delta, std::int64_t count);

// How many progress ticks a run of this grid draws, as both engines draw
// them: a front end that shows progress as a fraction needs the whole.
std::int64_t PlannedTicks(const SynthesisParameters& parameters, const GridPlan& plan);

// Where the progress ticks and the completion text go on the surface.
inline constexpr int kProgressTop = 265;
inline constexpr int kProgressBottom = 279;
inline constexpr int kCompletionTextX = 20;
inline constexpr int kCompletionTextY = 266;
inline constexpr const char* kCompletionText = "R E A D Y ! ! !";

// Shortest text that reads back as the same double, for messages.
std::string FormatNumber(double value);

}  // namespace tessarine

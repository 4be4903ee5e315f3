#pragma once

// A plan of a run, made before any work and writing nothing: the grid and how
// it sits in the picture, the object, the sampling limit (app/aliasing.h),
// the reconstruction's window, the cost and the memory. The command line
// prints it (tessarine-cli plan), as text or as one JSON line; the Python
// module returns the JSON's keys as a dict.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "synthesis/engine/fft_lattice.h"
#include "app/aliasing.h"
#include "app/synthesis_mode.h"
#include "synthesis/engine/point_source_tier_plan.h"
#include "synthesis/object_mask.h"
#include "synthesis/synthesis_parameters.h"
#include "synthesis/synthesis_run.h"

namespace tessarine {

// What the plan is made of: the run's set-up as the Process core read it,
// and what the front end knows of the run's pictures and machine.
struct PlanRequest {
  SynthesisParameters parameters;
  SynthesisMode mode = SynthesisMode::Pixels;
  const ObjectMask* mask = nullptr;
  GridPlan grid;
  std::int64_t pictureWidth = 0, pictureHeight = 0;  // the hologram's raster
  std::string pictureFrom;  // "size 512x512", "template \"none.bmp\"", ...
  std::uint64_t rasterBytes = 0;
  std::uint64_t inputBytes = 0;  // the input picture as read
  Engine engine = Engine::kFast;
  PointSourceTier tier = PointSourceTier::kAuto;  // the fast engine's, for point sources
  // The phase levels and the gray map the run writes (RunOptions), and
  // whether its raster is a blank gray picture (HologramRaster::grayPicture).
  int levels = 2;
  std::vector<std::uint8_t> grayMap;
  bool grayPicture = false;
  int threads = 1;  // that the run would take
  std::uint64_t memoryBudget = 0;  // the FFT tier's (RunOptions::memoryBudget; 0: half the memory available)
  // Set when the run reconstructs its hologram: the transform's side M (0:
  // the default for the plate) and z (none: the focus).
  bool reconstructs = false;
  std::int32_t transformSize = 0;
  std::optional<double> distance;
  std::vector<std::string> warnings;  // the run's, as the Process core formed them
  // The seed of the points' random phase (RunOptions::randomPhaseSeed), if any.
  std::optional<std::uint64_t> randomPhaseSeed;
};

// The rate a prediction takes, ns per term and thread, and where it was
// measured. For the fast engine's point sources, the exact-phase tier's: the
// other tiers' work is priced at their own rates (PointSourceRates).
struct TermRate {
  double nanoseconds = 0.0;
  const char* basis = "";
};
TermRate TermRateOf(Engine engine, SynthesisMode mode);

// The fast engine's point sources: the rate of each tier's work as
// PlanPointSourceTiers counts it, in ns per unit and thread, and the costs
// of a run that do not depend on its object (measured as docs/performance.md
// tells).
struct PointSourceRates {
  double separable;  // per sample x object column, and per row x point of the row factors
  double tileProduct, tileFactor,
      tileGeometry;  // per sample x point of a product; per point x column or row; per point x tile
  // The FFT tier's time is its own prediction (FftTierPlan::predictedSeconds,
  // one thread); on t threads it takes fftSerialShare + (1 - fftSerialShare)
  // / t of it, its passes over the arrays bound by the memory's speed.
  double fftSerialShare;
  double phase;  // per sample x point
  double phaseSample;  // per sample of the exact phase: the call around the sum
  double reference;  // per sample x point
  double runSeconds;  // per run: the process, its files, the mask
  double sample;  // per sample written, on one thread: the raster and its save
};
const PointSourceRates& MeasuredPointSourceRates();

struct RunPlan {
  PlanRequest request;
  double xLast = 0.0, yLast = 0.0;  // the grid's last coordinates
  std::int64_t samplesWritten = 0;  // the samples that land in the picture
  double covered = 0.0;  // the share of the picture's pixels that samples reach
  std::int64_t objectPoints = 0;
  // The object's kind (the mask's: gray() or not) and the sum of its points'
  // amplitudes, which for a binary object is the count of its points.
  ObjectKind object = ObjectKind::kBinary;
  double amplitudeSum = 0.0;
  // Whether the points have weights (amplitudes other than 1, a random phase),
  // which the reference engine sums for now whatever the engine asked
  // (Synthesize): the cost is predicted for it.
  bool weighted = false;
  double objectLeft = 0.0, objectRight = 0.0, objectTop = 0.0, objectBottom = 0.0;  // mm
  double axisDistance = 0.0;  // the largest |position|, mm
  AliasingCount aliasing;
  // The window lengthWave |z| / delta of the reconstruction at z (the focus
  // unless the run reconstructs elsewhere), on the lattice of M points.
  std::int32_t transformSize = 0;
  double windowDistance = 0.0;
  double windowLeft = 0.0, windowRight = 0.0, windowTop = 0.0, windowBottom = 0.0;
  std::optional<std::string> windowWarning;  // the object points outside it
  double terms = 0.0;  // object points x samples written
  TermRate rate;
  // The fast engine's point sources: which tier would serve how much, each
  // tier's work at its rate over the threads as the run would keep them
  // busy, and the costs per run and per sample. Otherwise terms x rate /
  // threads.
  std::optional<PointSourceTierPlan> tiers;
  double parallelism = 1.0;  // the threads' effective number: units over the rounds of them
  double fftSeconds = 0.0;  // its predicted time on one thread, over the threads it runs on
  double separableSeconds = 0.0, tileSeconds = 0.0, phaseSeconds = 0.0, referenceSeconds = 0.0;
  double fixedSeconds = 0.0;  // per run and per sample
  double seconds = 0.0;
  std::uint64_t reconstructionBytes = 0;  // 32 M^2 when the run reconstructs
  // Point sources: whether the object's points lie on the grid's lattice, the
  // FFT tier's condition (CheckFftLattice), over the samples written.
  std::optional<FftLattice> fftLattice;
};

RunPlan MakeRunPlan(const PlanRequest& request);

// The plan as lines of text, each ending in a line end.
std::string PlanText(const RunPlan& plan);

// The plan as one JSON object, without a line end (keys in docs/cli.md).
std::string PlanJson(const RunPlan& plan);

}  // namespace tessarine

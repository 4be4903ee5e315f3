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
  int threads = 1;  // that the run would take
  // Set when the run reconstructs its hologram: the transform's side M (0:
  // the default for the plate) and z (none: the focus).
  bool reconstructs = false;
  std::int32_t transformSize = 0;
  std::optional<double> distance;
  std::vector<std::string> warnings;  // the run's, as the Process core formed them
};

// The rate a prediction takes, ns per term and thread, and where it was
// measured.
struct TermRate {
  double nanoseconds = 0.0;
  const char* basis = "";
};
TermRate TermRateOf(Engine engine, SynthesisMode mode);

struct RunPlan {
  PlanRequest request;
  double xLast = 0.0, yLast = 0.0;  // the grid's last coordinates
  std::int64_t samplesWritten = 0;  // the samples that land in the picture
  double covered = 0.0;  // the share of the picture's pixels that samples reach
  std::int64_t objectPoints = 0;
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
  double seconds = 0.0;  // terms x rate / threads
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

#pragma once

// The run frame that both diffraction models plug into. Private to synthesis/:
// front ends call SynthesizePixels or SynthesizeRectangles.

#include <chrono>
#include <complex>
#include <cstdint>
#include <limits>
#include <vector>

#include "synthesis/hologram_raster.h"
#include "synthesis/synthesis_run.h"

namespace tessarine::detail {

struct MaskCell {
  std::int32_t i;  // column of the input picture
  std::int32_t j;  // row of the input picture, from the top
};

// The object points in summation order: i ascending, and within each i, j
// ascending. Gathered once per run, since the mask does not change during one.
inline std::vector<MaskCell> GatherObjectPoints(const ObjectMask& mask) {
  std::vector<MaskCell> points;
  for (std::int32_t i = 0; i < mask.maskWidth; ++i) {
    for (std::int32_t j = 0; j < mask.maskHeight; ++j) {
      if (mask.at(i, j) == 1) points.push_back({i, j});
    }
  }
  return points;
}

// The colour of a sample whose summed field is `sum`: white exactly when the
// argument is positive. A zero sum keeps the phase 0, and a NaN phase is not
// greater than zero, so both are black.
inline Colour PhaseColour(std::complex<double> sum) {
  double phase = 0.0;
  if (sum != std::complex<double>(0.0, 0.0)) phase = std::arg(sum);
  return phase > 0.0 ? kWhite : kBlack;
}

// Draws progress tick number `tick`: 15 pixels in one column of the band
// (x = 2 tick + 14), a column that no window reaches once that overflows.
inline void DrawTick(DrawingSurface& surface, std::int64_t tick, std::int64_t columnsBegun, std::int64_t columns) {
  const std::int64_t x = 2 * tick + 14;
  if (x <= std::numeric_limits<int>::max()) {
    for (int y = kProgressTop; y <= kProgressBottom; ++y) surface.SetPixel(static_cast<int>(x), y, kProgressColour);
  }
  surface.ProgressTicked(tick, columnsBegun, columns);
}

// The progress counter's threshold: a tick is drawn whenever the count of
// columns begun since the last tick reaches it, about a hundred per run.
inline double ProgressThreshold(const SynthesisParameters& p) { return ((p.xMax - p.xMin) * 0.01) / p.delta; }

// What every run has once it has begun: when it began, the grid's size, the
// raster and the object points in summation order.
// The columns after whose first sample the reference draws a tick, found by
// running its progress counter over the grid. A run draws about a hundred
// ticks, so the list stays short; `count` is more than 1 only when the
// threshold is not positive, where every sample of a column ticks.
struct TickEvent {
  std::int64_t column;
  std::int64_t count;
};

inline std::vector<TickEvent> PlanTicks(const SynthesisParameters& p, std::int64_t columns, std::int64_t rows) {
  std::vector<TickEvent> events;
  if (rows == 0) return events;  // the counter is tested only after a sample
  const double threshold = ProgressThreshold(p);
  std::int64_t counter = 0;
  for (std::int64_t c = 0; c < columns; ++c) {
    ++counter;
    if (static_cast<double>(counter) >= threshold) {
      counter = 0;
      // After the reset the counter is 0, which meets the threshold again at
      // every later sample of the column only if the threshold is not positive.
      events.push_back({c, threshold <= 0.0 ? rows : 1});
    }
  }
  return events;
}

struct RunStart {
  std::chrono::steady_clock::time_point started;
  GridPlan plan;
  HologramRaster raster;
  std::vector<MaskCell> points;
};

// The run's raster: the template's, or a blank one of the size asked for, the
// grid's when it says so.
inline Result<HologramRaster> OpenRunRaster(const RunOptions& options, const GridPlan& plan) {
  if (!options.blankSize) return OpenHologramRaster(options.templateFileName);
  const HologramSize& size = *options.blankSize;
  if (size.grid) {
    return OpenBlankHologramRaster(
        plan.columns, plan.rows,
        "the grid's size, " + std::to_string(plan.columns) + " columns x " + std::to_string(plan.rows) + " rows,");
  }
  return OpenBlankHologramRaster(
      size.width, size.height, "the hologram size " + std::to_string(size.width) + " x " + std::to_string(size.height));
}

// The beginning of every run. Refusals (a grid that cannot end, a template that
// cannot be read) come before anything is drawn or written; they return false
// with the summary saying why.
inline bool StartRun(const RunOptions& options, const ObjectMask& mask, RunSummary& summary, RunStart& start) {
  start.started = std::chrono::steady_clock::now();
  const Result<GridPlan> plan = PlanGrid(options.parameters, options.cancel);
  if (!plan.ok()) {
    summary.failure = Cancelled(options) ? RunFailure::kCancelled : RunFailure::kGrid;
    summary.error = plan.error;
    return false;
  }
  Result<HologramRaster> opened = OpenRunRaster(options, plan.value);
  if (!opened.ok()) {
    summary.failure = RunFailure::kTemplate;
    summary.error = opened.error;
    return false;
  }
  start.plan = plan.value;
  start.raster = std::move(opened.value);
  start.points = GatherObjectPoints(mask);
  summary.objectPoints = static_cast<std::int64_t>(start.points.size());
  summary.columns = start.plan.columns;
  summary.rows = start.plan.rows;
  return true;
}

// The end of a run stopped on request: nothing is saved, and the summary says
// how far the bar got.
inline void EndCancelled(RunSummary& summary, std::int64_t ticks) {
  summary.failure = RunFailure::kCancelled;
  summary.error = kCancelledMessage;
  summary.ticks = ticks;
}

// The end of every run that went through: the save, then the completion text,
// which is drawn only after the save succeeded so that it never claims a file
// that is not there, and the time taken. The save looks at the cancel flag up
// to the moment it replaces the output; a cancel seen by then ends the run as
// cancelled, with nothing written.
// A run that keeps its raster (RunOptions::keepRaster) hands it over instead
// of saving, unless it was cancelled meanwhile.
inline void FinishRun(RunStart& start, const RunOptions& options, DrawingSurface& surface, RunSummary& summary) {
  Result<> finished;
  if (options.keepRaster != nullptr) {
    if (Cancelled(options)) finished = CancelledFailure();
    if (finished.ok()) *options.keepRaster = std::move(start.raster);
  } else {
    finished = SaveHologramRaster(start.raster, options.outputFileName, options.cancel, options.outputFormat,
                                  options.outputTexts);
    summary.saved = finished.ok();
  }
  summary.error = finished.error;
  if (finished.ok()) {
    surface.DrawText(kCompletionTextX, kCompletionTextY, kCompletionText);
  } else if (finished.kind == FailureKind::kCancelled) {
    summary.failure = RunFailure::kCancelled;  // the writer saw the cancel before the rename
  } else {
    summary.failure = RunFailure::kSave;
  }
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start.started).count();
}

// Runs the grid with `contribution(i, j, x, y)`, the complex field of the
// object point of cell (i, j) at the sample (x, y), one sample at a time in the
// literal order: this is the reference against which faster engines are
// checked.
template <typename Contribution>
RunSummary RunReferenceFrame(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface,
                             const Contribution& contribution) {
  RunSummary summary;
  RunStart start;
  if (!StartRun(options, mask, summary, start)) return summary;
  summary.engine = "reference";
  const SynthesisParameters& p = options.parameters;

  // The literal counter loop: the fast frame plans its ticks from the grid
  // instead, and is tested against this one.
  const double threshold = ProgressThreshold(p);
  std::int64_t progressCounter = 0;
  std::int64_t tickCount = 0;

  std::int32_t column = 0;
  for (double x = p.xMin; x < p.xMax; x = x + p.delta) {
    ++progressCounter;
    std::int32_t row = 0;
    for (double y = p.yMin; y < p.yMax; y = y + p.delta) {
      if (Cancelled(options)) {
        EndCancelled(summary, tickCount);
        return summary;
      }
      std::complex<double> sum(0.0, 0.0);
      // Summed in mask order: a different order changes the last bits, and with
      // them the sign of phases near zero.
      for (const MaskCell& cell : start.points) sum += contribution(cell.i, cell.j, x, y);
      if (PutHologramSample(start.raster, column, row, PhaseColour(sum))) ++summary.samplesWritten;
      if (static_cast<double>(progressCounter) >= threshold) {
        progressCounter = 0;
        ++tickCount;
        DrawTick(surface, tickCount, static_cast<std::int64_t>(column) + 1, start.plan.columns);
      }
      ++row;
    }
    ++column;
  }
  summary.ticks = tickCount;

  FinishRun(start, options, surface, summary);
  return summary;
}

}  // namespace tessarine::detail

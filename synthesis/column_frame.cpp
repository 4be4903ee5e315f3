#include "synthesis/column_frame.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "synthesis/random_phase.h"

namespace tessarine {

Result<HologramRaster> OpenRunRaster(const RunOptions& options, const GridPlan& plan) {
  const RasterLevels levels{options.levels, options.grayMap};
  if (!options.blankSize) return OpenHologramRaster(options.templateFileName, levels);
  const HologramSize& size = *options.blankSize;
  if (size.grid) {
    return OpenBlankHologramRaster(
        plan.columns, plan.rows,
        "the grid's size, " + std::to_string(plan.columns) + " columns x " + std::to_string(plan.rows) + " rows,",
        levels);
  }
  return OpenBlankHologramRaster(
      size.width, size.height, "the hologram size " + std::to_string(size.width) + " x " + std::to_string(size.height),
      levels);
}

std::vector<PlannedTick> PlanTicks(const SynthesisParameters& p, const GridPlan& plan) {
  std::vector<PlannedTick> events;
  if (plan.rows == 0) return events;  // the counter is tested only after a sample
  const double threshold = ProgressThreshold(p);
  std::int64_t counter = 0;
  for (std::int64_t c = 0; c < plan.columns; ++c) {
    ++counter;
    if (static_cast<double>(counter) >= threshold) {
      counter = 0;
      // After the reset the counter is 0, which meets the threshold again at
      // every later sample of the column only if the threshold is not positive.
      events.push_back({c, threshold <= 0.0 ? plan.rows : 1});
    }
  }
  return events;
}

// Sums the counts, not the events: 3 columns of 4 rows with a threshold of 0 make 3 events but 12
// ticks.
std::int64_t PlannedTicks(const SynthesisParameters& parameters, const GridPlan& plan) {
  std::int64_t ticks = 0;
  for (const PlannedTick& event : PlanTicks(parameters, plan)) ticks += event.count;
  return ticks;
}

// Adds delta step by step instead of computing first + k * delta; the two round differently, so
// switching would shift the coordinates in their last bits. A count of zero or less gives an empty
// list.
std::vector<double> GridCoordinates(double first, double delta, std::int64_t count) {
  std::vector<double> values;
  values.reserve(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
  double v = first;
  for (std::int64_t k = 0; k < count; ++k, v = v + delta) values.push_back(v);
  return values;
}

ColumnFrame::ColumnFrame(const RunOptions& options, DrawingSurface& surface) : options_(options), surface_(surface) {}

bool ColumnFrame::Start(const ObjectMask& mask) {
  started_ = std::chrono::steady_clock::now();
  const SynthesisParameters& p = options_.parameters;
  const Result<GridPlan> plan = PlanGrid(p, options_.cancel);
  if (!plan.ok()) {
    summary_.failure = Cancelled(options_) ? RunFailure::kCancelled : RunFailure::kGrid;
    summary_.error = plan.error;
    return false;
  }
  Result<HologramRaster> opened = OpenRunRaster(options_, plan.value);
  if (!opened.ok()) {
    summary_.failure = RunFailure::kTemplate;
    summary_.error = opened.error;
    return false;
  }
  open_ = true;
  plan_ = plan.value;
  constants_ = ComputeDerivedConstants(p);
  raster_ = std::move(opened.value);
  points_ = GatherObjectPoints(mask);
  // The random phases are drawn here, once, in summation order, before any
  // engine sees the points: every engine, thread count and rank (each rank's
  // frame gathers the same points in the same order) gets the same phases.
  if (options_.randomPhaseSeed) AssignRandomPhases(points_, *options_.randomPhaseSeed);
  summary_.objectPoints = static_cast<std::int64_t>(points_.size());
  summary_.columns = plan_.columns;
  summary_.rows = plan_.rows;
  summary_.pictureWidth = raster_.picture.width();
  summary_.pictureHeight = raster_.picture.height();

  // One coordinate more than the raster holds on each axis: where a part
  // that ends with the raster's last column or row stops.
  const std::int64_t columns = std::min<std::int64_t>(plan_.columns, raster_.picture.width());
  const std::int64_t rows = std::min<std::int64_t>(plan_.rows, raster_.picture.height());
  grid_.xs = GridCoordinates(p.xMin, p.delta, columns + 1);
  xAfter_ = grid_.xs.back();
  grid_.xs.pop_back();
  grid_.ys = GridCoordinates(p.yMin, p.delta, rows + 1);
  yAfter_ = grid_.ys.back();
  grid_.ys.pop_back();
  return true;
}

// Narrows the run's parameters to columns first to first + count - 1. For first 4 and count 3,
// xMin is the coordinate of column 4 and xMax that of column 7, the first one outside the part.
SynthesisParameters ColumnFrame::PartParameters(std::int64_t first, std::int64_t count) const {
  SynthesisParameters part = options_.parameters;
  const std::int64_t end = first + count;
  part.xMin = first < computedColumns() ? grid_.xs[static_cast<std::size_t>(first)] : xAfter_;
  // A part that reaches the grid's end stops where the grid does, not at the
  // coordinate after it.
  if (end < plan_.columns) part.xMax = end < computedColumns() ? grid_.xs[static_cast<std::size_t>(end)] : xAfter_;
  if (computedRows() < plan_.rows) part.yMax = yAfter_;
  return part;
}

void ColumnFrame::DrawTick(std::int64_t columnsBegun) {
  const std::int64_t tick = ++tickCount_;
  // 15 pixels in one column of the band (x = 2 tick + 14), a column that no
  // window reaches once that overflows.
  const std::int64_t x = 2 * tick + 14;
  // The position is computed in 64 bits and tested before it is narrowed to int. The surface is
  // told of the tick even when no pixel is drawn.
  if (x <= std::numeric_limits<int>::max()) {
    for (int y = kProgressTop; y <= kProgressBottom; ++y) surface_.SetPixel(static_cast<int>(x), y, kProgressColour);
  }
  surface_.ProgressTicked(tick, columnsBegun, plan_.columns);
}

std::size_t ColumnFrame::PlanUnits(std::int64_t width) {
  unitsPlanned_ = true;
  unitWidth_ = std::max<std::int64_t>(width, 1);
  // Rounds up so that a narrower last unit counts: 10 columns in units of 4 give 13 / 4 = 3. The
  // width is at least 1 here, which rules out a division by zero.
  const std::int64_t units = computedRows() == 0 ? 0 : (computedColumns() + unitWidth_ - 1) / unitWidth_;
  unitDone_.assign(static_cast<std::size_t>(units), 0);
  unitsFinished_ = 0;
  ticks_ = PlanTicks(options_.parameters, plan_);
  nextTick_ = 0;
  return unitDone_.size();
}

// nextTick_ keeps its place between calls, so each planned event is drawn once and in column
// order.
void ColumnFrame::DrawTicksBefore(std::int64_t column) {
  for (; nextTick_ < ticks_.size() && ticks_[nextTick_].column < column; ++nextTick_) {
    for (std::int64_t k = 0; k < ticks_[nextTick_].count; ++k) DrawTick(ticks_[nextTick_].column + 1);
  }
}

// Units may finish in any order. With 10 columns in units of 4, unit 2 finishing first draws
// nothing; unit 0 then releases the ticks before column 4, and unit 1 those before column 10, as 3
// * 4 is capped at the computed columns.
void ColumnFrame::UnitDone(std::size_t unit) {
  if (unit >= unitDone_.size()) return;
  unitDone_[unit] = 1;
  while (unitsFinished_ < unitDone_.size() && unitDone_[unitsFinished_] != 0) ++unitsFinished_;
  DrawTicksBefore(std::min<std::int64_t>(static_cast<std::int64_t>(unitsFinished_) * unitWidth_, computedColumns()));
}

void ColumnFrame::AddTierCounts(const TierCounts& counts) {
  summary_.fallbackSamples += counts.fallback;
  summary_.separableSamples += counts.separable;
  summary_.tileSamples += counts.tile;
  summary_.phaseSamples += counts.phase;
  summary_.fftSamples += counts.fft;
}

RunSummary ColumnFrame::Finish() {
  if (!open_) return std::move(summary_);
  if (Cancelled(options_)) {
    summary_.failure = RunFailure::kCancelled;
    summary_.error = kCancelledMessage;
    summary_.ticks = tickCount_;
    return std::move(summary_);
  }
  if (unitsPlanned_) {
    // No unit covers grid columns beyond the raster's width, so their ticks are drawn here.
    DrawTicksBefore(std::numeric_limits<std::int64_t>::max());
    summary_.samplesWritten = computedColumns() * computedRows();
  }
  summary_.ticks = tickCount_;

  // The save looks at the cancel flag up to the moment it replaces the
  // output; a cancel seen by then ends the run as cancelled.
  Result<> finished;
  // A kept raster is moved to the caller in place of a save, and only if no cancel is seen; saved
  // is not set on this path.
  if (options_.keepRaster != nullptr) {
    if (Cancelled(options_)) finished = CancelledFailure();
    if (finished.ok()) *options_.keepRaster = std::move(raster_);
  } else {
    finished = SaveHologramRaster(raster_, options_.outputFileName, options_.cancel, options_.outputFormat,
                                  options_.outputTexts, options_.parameters.delta);
    summary_.saved = finished.ok();
  }
  summary_.error = finished.error;
  if (finished.ok()) {
    surface_.DrawText(kCompletionTextX, kCompletionTextY, kCompletionText);
  } else if (finished.kind == FailureKind::kCancelled) {
    summary_.failure = RunFailure::kCancelled;  // the writer saw the cancel before the rename
  } else {
    summary_.failure = RunFailure::kSave;
  }
  // Includes the time of the save. The earlier returns leave seconds untouched.
  summary_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  return std::move(summary_);
}

}  // namespace tessarine

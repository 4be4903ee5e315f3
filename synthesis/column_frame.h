#pragma once

// The frame of every run, said once: the refusals before anything is drawn,
// the grid's coordinates, the raster, the object points in summation order,
// the derived constants, the progress ticks in column order, the tier counts,
// and the end (a cancel, or the save and the completion text). The reference
// computes its samples one at a time inside it; the fast engine hands its
// columns to threads in units of neighbouring columns; tessarine-mpi hands the
// same units to ranks. Whoever computes the columns, a sample is the same
// double and lands in the same pixel, and the surface sees the same ticks.

#include <chrono>
#include <cstdint>
#include <vector>

#include "synthesis/drawing_surface.h"
#include "synthesis/hologram_raster.h"
#include "synthesis/object_mask.h"
#include "synthesis/synthesis_parameters.h"
#include "synthesis/synthesis_run.h"

namespace tessarine {

// The coordinates of the columns and rows that land in the raster, formed by
// the same repeated additions as the reference's loops (GridCoordinates).
struct FrameGrid {
  std::vector<double> xs;
  std::vector<double> ys;
};

// The progress counter's threshold: a tick is drawn whenever the count of
// columns begun since the last tick reaches it, about a hundred per run.
inline double ProgressThreshold(const SynthesisParameters& p) { return ((p.xMax - p.xMin) * 0.01) / p.delta; }

// A tick the reference draws: after the first sample of `column`, `count`
// times (more than once only when the threshold is not positive, where every
// sample of a column ticks).
struct PlannedTick {
  std::int64_t column;
  std::int64_t count;
};

// Every tick of a run over this grid, found by running the reference's
// progress counter over it. A run draws about a hundred ticks, so the list
// stays short.
std::vector<PlannedTick> PlanTicks(const SynthesisParameters& parameters, const GridPlan& plan);

// The run's raster: the template's, or a blank one of the size asked for, the
// grid's when it says so; refused as a run refuses it. A plan of the run
// (app/run_plan.h) opens it the same way for the picture's size.
Result<HologramRaster> OpenRunRaster(const RunOptions& options, const GridPlan& plan);

class ColumnFrame {
 public:
  ColumnFrame(const RunOptions& options, DrawingSurface& surface);

  // Counts the grid, opens the raster and gathers the object points, with
  // their amplitudes and, given RunOptions::randomPhaseSeed, their random
  // phases (AssignRandomPhases). False
  // when the run is refused (a grid that cannot end, a template that cannot be
  // read, a cancel while counting): Finish then returns the summary that says
  // why, and nothing has been drawn or written.
  bool Start(const ObjectMask& mask);

  const RunOptions& options() const { return options_; }
  const GridPlan& plan() const { return plan_; }
  const DerivedConstants& constants() const { return constants_; }
  const std::vector<MaskCell>& points() const { return points_; }
  // The columns and rows the raster holds; the rest of the grid is counted
  // (for the ticks) but never computed.
  const FrameGrid& grid() const { return grid_; }
  std::int64_t computedColumns() const { return static_cast<std::int64_t>(grid_.xs.size()); }
  std::int64_t computedRows() const { return static_cast<std::int64_t>(grid_.ys.size()); }
  HologramRaster& raster() { return raster_; }
  RunSummary& summary() { return summary_; }

  // The parameters of a run over columns first .. first + count - 1 and the
  // rows the raster holds alone: it starts at this grid's x_first, and its
  // loops end where this grid's do, so every sample is the same double as
  // here (x_first + delta = x_(first+1), and so on).
  SynthesisParameters PartParameters(std::int64_t first, std::int64_t count) const;

  // The reference's literal tick: its counter decides when, the frame draws.
  void DrawTick(std::int64_t columnsBegun);

  // For a frame whose columns are computed in units of `width` neighbouring
  // columns (unit u: columns u * width onwards): the ticks are planned from
  // the grid, and each is drawn as soon as every column up to its own is
  // finished. The caller serialises UnitDone with everything else it does to
  // the raster and the surface.
  std::size_t PlanUnits(std::int64_t width);
  void UnitDone(std::size_t unit);
  void AddTierCounts(const TierCounts& counts);

  // The end of the run. A cancel seen by now ends it with nothing written.
  // Otherwise, with planned units, every tick still due is drawn (those of
  // columns beyond the raster, of a grid without rows) and every computed
  // sample counts as written; then the raster is saved (or handed to
  // RunOptions::keepRaster), and the completion text is drawn only once the
  // save succeeded, so that it never claims a file that is not there.
  RunSummary Finish();

 private:
  void DrawTicksBefore(std::int64_t column);

  const RunOptions& options_;
  DrawingSurface& surface_;
  std::chrono::steady_clock::time_point started_;
  bool open_ = false;
  GridPlan plan_;
  DerivedConstants constants_;
  HologramRaster raster_;
  std::vector<MaskCell> points_;
  FrameGrid grid_;
  double xAfter_ = 0.0, yAfter_ = 0.0;  // the coordinates after the last computed column and row
  RunSummary summary_;
  std::int64_t tickCount_ = 0;
  // Planned units.
  bool unitsPlanned_ = false;
  std::int64_t unitWidth_ = 1;
  std::vector<char> unitDone_;
  std::size_t unitsFinished_ = 0;  // units [0, unitsFinished_) are done
  std::vector<PlannedTick> ticks_;
  std::size_t nextTick_ = 0;
};

}  // namespace tessarine

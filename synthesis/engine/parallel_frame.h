#pragma once

// The fast engines' run frame: the same grid, raster, ticks, save and texts as
// the reference frame, with the columns spread over threads. A sample's colour
// depends on nothing but its own coordinates, so the file is the same whatever
// the thread count. Only samples that land in the raster are computed; the
// others change nothing but the progress count, which comes from the grid.

#include "synthesis/detail/private_header.h"

#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "synthesis/column_frame.h"
#include "synthesis/detail/run_frame.h"
#include "synthesis/object_mask.h"
#include "synthesis/synthesis_run.h"

namespace tessarine::detail {

// Computes whole columns. One per worker thread, so it may keep scratch space.
class ColumnSolver {
 public:
  virtual ~ColumnSolver() = default;
  // The colour of the sample (x, ys[r]) into out[r] for every row; returns how
  // many samples went to the reference path.
  virtual std::int64_t SolveColumn(std::size_t column, double x, std::span<const double> ys, std::span<Colour> out) = 0;
  // Neighbouring columns first, first + 1, ... at xs: out[k * ys.size() + r]
  // for column first + k. By default one column at a time.
  virtual std::int64_t SolveColumns(std::size_t first, std::span<const double> xs, std::span<const double> ys,
                                    std::span<Colour> out) {
    std::int64_t recomputed = 0;
    for (std::size_t k = 0; k < xs.size(); ++k) {
      recomputed += SolveColumn(first + k, xs[k], ys, out.subspan(k * ys.size(), ys.size()));
    }
    return recomputed;
  }
  // Adds what this solver counted per tier to the run's summary, once the
  // columns are done.
  virtual void AddTierCounts(RunSummary& summary) const { (void)summary; }
};

// A model's fast engine: what it prepares once per run, and its solvers.
class FastModel {
 public:
  virtual ~FastModel() = default;
  virtual std::string KernelName() const = 0;
  virtual std::unique_ptr<ColumnSolver> MakeSolver() const = 0;
  // How many neighbouring columns a solver takes at a time.
  virtual std::size_t ColumnBlock() const { return 1; }
  // How many neighbouring rows of those columns it takes at a time; 0: all of
  // them. With both, the units handed out are rectangles of the grid, and a
  // solver is given the rows of its rectangle only.
  virtual std::size_t RowBlock() const { return 0; }
  // What the model did otherwise than asked (a tier it skipped), for the
  // run's summary.
  virtual std::vector<std::string> Warnings() const { return {}; }
};

// Makes the model once the frame has started: its object points, grid and
// derived constants are the frame's.
using FastModelFactory = std::function<std::unique_ptr<FastModel>(const ColumnFrame& frame, int threads)>;

// The columns of a unit, [first + from, first + to), that share no byte of a
// raster row with another unit's columns, where a byte holds `perByte`
// neighbouring pixels (8 for a 1-bit raster, 1 from 8 bits up) and the frame
// computes columns [0, computed) in units of neighbouring columns: a worker
// writes those without a lock, the unit's other columns under the frame's.
// All of them where the unit starts at a byte boundary and ends at one or at
// the last computed column.
struct OwnColumns {
  std::size_t from = 0, to = 0;
};
OwnColumns OwnBytes(std::size_t first, std::size_t count, std::size_t perByte, std::size_t computed);

RunSummary RunParallelFrame(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface,
                            const FastModelFactory& makeModel);

}  // namespace tessarine::detail

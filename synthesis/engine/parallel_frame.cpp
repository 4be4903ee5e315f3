#include "synthesis/engine/parallel_frame.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "synthesis/engine/parallel_for.h"
#include "synthesis/hologram_raster.h"

namespace tessarine::detail {

RunSummary RunParallelFrame(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface,
                            const FastModelFactory& makeModel) {
  RunSummary summary;
  RunStart start;
  if (!StartRun(options, mask, summary, start)) return summary;
  const SynthesisParameters& p = options.parameters;
  const GridPlan& plan = start.plan;
  HologramRaster& raster = start.raster;
  const std::vector<MaskCell>& points = start.points;

  FrameGrid grid;
  const std::int64_t computedColumns = std::min<std::int64_t>(plan.columns, raster.picture.width());
  const std::int64_t computedRows = std::min<std::int64_t>(plan.rows, raster.picture.height());
  grid.xs.reserve(static_cast<std::size_t>(computedColumns));
  double x = p.xMin;
  for (std::int64_t c = 0; c < computedColumns; ++c, x = x + p.delta) grid.xs.push_back(x);
  double y = p.yMin;
  for (std::int64_t r = 0; r < computedRows; ++r, y = y + p.delta) grid.ys.push_back(y);
  const std::vector<TickEvent> ticks = PlanTicks(p, plan.columns, plan.rows);

  const int threads = WorkerCount(static_cast<std::size_t>(computedColumns), options.threads);
  const std::unique_ptr<FastModel> model = makeModel(points, grid, threads);
  summary.engine = "fast/" + model->KernelName();
  summary.threads = threads;

  // Everything a worker needs is made here, so that the workers allocate
  // nothing: a solver and a block of colours each.
  const std::size_t rows = grid.ys.size();
  const std::size_t block = std::max<std::size_t>(model->ColumnBlock(), 1);
  const std::size_t rowBlock = model->RowBlock() == 0 ? std::max<std::size_t>(rows, 1) : model->RowBlock();
  const std::size_t columnsToSolve = rows == 0 ? 0 : grid.xs.size();
  const std::size_t blocks = (columnsToSolve + block - 1) / block;
  const std::size_t rowParts = rows == 0 ? 1 : (rows + rowBlock - 1) / rowBlock;
  // Rectangles of blocks of columns by parts of their rows are the units
  // handed out, the parts of one block after another: no more workers than
  // units.
  const std::size_t units = blocks * rowParts;
  const int workers = block == 1 && rowParts == 1 ? threads : WorkerCount(units, threads);
  summary.threads = workers;
  std::vector<std::unique_ptr<ColumnSolver>> solvers;
  std::vector<std::vector<Colour>> colours;
  for (int t = 0; t < workers; ++t) {
    solvers.push_back(model->MakeSolver());
    colours.emplace_back(block * std::min(rowBlock, rows));
  }
  std::vector<char> done(static_cast<std::size_t>(computedColumns), 0);
  std::vector<std::size_t> partsLeft(blocks, rowParts);

  // Ticks are drawn in order, each as soon as every column up to its own is
  // finished; the raster and the surface are touched only under this lock.
  std::mutex lock;
  std::size_t doneFrontier = 0;  // columns [0, doneFrontier) are finished
  std::size_t nextTick = 0;
  std::int64_t tickCount = 0;
  auto drawReadyTicks = [&] {
    while (doneFrontier < done.size() && done[doneFrontier]) ++doneFrontier;
    const bool allDone = doneFrontier == done.size();
    while (nextTick < ticks.size() && (allDone || ticks[nextTick].column < static_cast<std::int64_t>(doneFrontier))) {
      for (std::int64_t k = 0; k < ticks[nextTick].count; ++k) {
        DrawTick(surface, ++tickCount, ticks[nextTick].column + 1, plan.columns);
      }
      ++nextTick;
    }
  };

  std::atomic<std::int64_t> fallbacks{0};
  const int started = ParallelFor(units, workers, [&](int worker, std::size_t unit) {
    // Once cancelled, the units still handed out return at once.
    if (Cancelled(options)) return;
    const std::size_t b = unit / rowParts, first = b * block;
    const std::size_t count = std::min(block, columnsToSolve - first);
    const std::size_t r0 = unit % rowParts * rowBlock, height = std::min(rowBlock, rows - r0);
    const std::span<Colour> out(colours[static_cast<std::size_t>(worker)].data(), count * height);
    const std::int64_t recomputed = solvers[static_cast<std::size_t>(worker)]->SolveColumns(
        first, std::span<const double>(grid.xs).subspan(first, count),
        std::span<const double>(grid.ys).subspan(r0, height), out);
    fallbacks.fetch_add(recomputed, std::memory_order_relaxed);
    const std::lock_guard<std::mutex> guard(lock);
    for (std::size_t k = 0; k < count; ++k) {
      const auto column = static_cast<std::int32_t>(first + k);
      for (std::size_t r = 0; r < height; ++r) {
        PutHologramSample(raster, column, static_cast<std::int32_t>(r0 + r), out[k * height + r]);
      }
    }
    if (--partsLeft[b] == 0) {
      for (std::size_t k = 0; k < count; ++k) done[first + k] = 1;
    }
    drawReadyTicks();
  });
  summary.fallbackSamples = fallbacks.load();
  for (const std::unique_ptr<ColumnSolver>& solver : solvers) solver->AddTierCounts(summary);
  if (columnsToSolve > 0 && started < workers) {
    summary.warnings.push_back("the system started only " + std::to_string(started) + " of " + std::to_string(workers) +
                               " threads; the run used " + std::to_string(started));
    summary.threads = started;
  }
  if (Cancelled(options)) {
    EndCancelled(summary, tickCount);
    return summary;
  }
  {
    const std::lock_guard<std::mutex> guard(lock);
    std::fill(done.begin(), done.end(), char{1});
    drawReadyTicks();  // the ticks of columns beyond the raster, and of a grid without computed rows
  }

  summary.samplesWritten = computedColumns * static_cast<std::int64_t>(grid.ys.size());
  summary.ticks = tickCount;
  FinishRun(start, options, surface, summary);
  return summary;
}

}  // namespace tessarine::detail

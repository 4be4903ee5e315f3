#include "synthesis/engine/parallel_frame.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "synthesis/engine/parallel_for.h"
#include "synthesis/hologram_raster.h"

namespace tessarine::detail {

namespace {

// Columns [first + from, first + to) of a unit's samples, rows r0 onwards,
// out[k * height + r], into the raster, as PutHologramSample puts them. The
// usual raster (a blank one, a 1-bit template) gets whole bytes where eight
// neighbouring columns start at a byte, the rest bit by bit.
void PutSamples(HologramRaster& raster, std::size_t first, std::size_t from, std::size_t to, std::size_t r0,
                std::size_t height, std::span<const Colour> out) {
  const auto put = [&](std::size_t k, std::size_t r) {
    PutHologramSample(raster, static_cast<std::int32_t>(first + k), static_cast<std::int32_t>(r0 + r),
                      out[k * height + r]);
  };
  if (raster.picture.bitsPerPixel() != 1) {
    for (std::size_t k = from; k < to; ++k) {
      for (std::size_t r = 0; r < height; ++r) put(k, r);
    }
    return;
  }
  const unsigned white = raster.whiteIndex & 1u, black = raster.blackIndex & 1u;
  for (std::size_t r = 0; r < height; ++r) {
    std::uint8_t* const row = raster.picture.row(static_cast<std::int32_t>(r0 + r)).data();
    std::size_t k = from;
    while (k < to) {
      const std::size_t column = first + k;
      if (column % 8 == 0 && k + 8 <= to) {
        unsigned byte = 0;
        bool plain = true;
        for (std::size_t j = 0; j < 8; ++j) {
          const Colour colour = out[(k + j) * height + r];
          plain = plain && (colour == kWhite || colour == kBlack);
          byte = byte << 1 | (colour == kWhite ? white : black);
        }
        if (plain) {
          row[column / 8] = static_cast<std::uint8_t>(byte);
          k += 8;
          continue;
        }
      }
      const Colour colour = out[k * height + r];
      if (colour == kWhite || colour == kBlack) {
        const auto bit = static_cast<std::uint8_t>(0x80u >> (column % 8));
        std::uint8_t& byte = row[column / 8];
        byte = static_cast<std::uint8_t>((colour == kWhite ? white : black) != 0 ? byte | bit : byte & ~bit);
      } else {
        put(k, r);
      }
      ++k;
    }
  }
}

}  // namespace

OwnColumns OwnBytes(std::size_t first, std::size_t count, std::size_t perByte, std::size_t computed) {
  // From the unit's first whole byte to its last, or to its end where no
  // unit follows it.
  const std::size_t end = first + count;
  const std::size_t from = std::min((first + perByte - 1) / perByte * perByte, end);
  const std::size_t to = std::max(end >= computed ? end : end / perByte * perByte, from);
  return {from - first, to - first};
}

RunSummary RunParallelFrame(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface,
                            const FastModelFactory& makeModel) {
  ColumnFrame frame(options, surface);
  if (!frame.Start(mask)) return frame.Finish();
  const FrameGrid& grid = frame.grid();
  RunSummary& summary = frame.summary();

  const std::int64_t computedColumns = frame.computedColumns();
  const int threads = WorkerCount(static_cast<std::size_t>(computedColumns), options.threads);
  const std::unique_ptr<FastModel> model = makeModel(frame, threads);
  summary.engine = "fast/" + model->KernelName();
  summary.threads = threads;
  for (std::string& warning : model->Warnings()) summary.warnings.push_back(std::move(warning));

  // Everything a worker needs is made here, so that the workers allocate
  // nothing: a solver and a block of colours each.
  const std::size_t rows = grid.ys.size();
  const std::size_t block = std::max<std::size_t>(model->ColumnBlock(), 1);
  const std::size_t rowBlock = model->RowBlock() == 0 ? std::max<std::size_t>(rows, 1) : model->RowBlock();
  const std::size_t columnsToSolve = rows == 0 ? 0 : grid.xs.size();
  const std::size_t blocks = frame.PlanUnits(static_cast<std::int64_t>(block));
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
  std::vector<std::size_t> partsLeft(blocks, rowParts);

  // A worker writes its own samples into the raster, without a lock: every
  // pixel is written by the one unit that computes it, and pixels of
  // different rows, or of different bytes of a row, are different memory.
  // Pixels of fewer than 8 bits share bytes with their neighbours in the row,
  // so the columns of a unit whose byte it shares with another unit's columns
  // are written under the lock, with the frame's ticks and the surface, which
  // are touched only under it.
  HologramRaster& raster = frame.raster();
  const int bits = raster.picture.bitsPerPixel();
  const std::size_t perByte = bits > 0 && bits < 8 ? static_cast<std::size_t>(8 / bits) : 1;
  std::mutex lock;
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
    const auto put = [&](std::size_t from, std::size_t to) { PutSamples(raster, first, from, to, r0, height, out); };
    const OwnColumns own = OwnBytes(first, count, perByte, columnsToSolve);
    put(own.from, own.to);
    const std::lock_guard<std::mutex> guard(lock);
    put(0, own.from);
    put(own.to, count);
    if (--partsLeft[b] == 0) frame.UnitDone(b);
  });
  summary.fallbackSamples = fallbacks.load();
  for (const std::unique_ptr<ColumnSolver>& solver : solvers) solver->AddTierCounts(summary);
  if (columnsToSolve > 0 && started < workers) {
    summary.warnings.push_back("the system started only " + std::to_string(started) + " of " + std::to_string(workers) +
                               " threads; the run used " + std::to_string(started));
    summary.threads = started;
  }
  return frame.Finish();
}

}  // namespace tessarine::detail

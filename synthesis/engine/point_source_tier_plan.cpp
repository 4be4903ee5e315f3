#include "synthesis/engine/point_source_tier_plan.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <span>

#include "synthesis/engine/certify.h"
#include "synthesis/engine/parallel_for.h"
#include "synthesis/engine/separable_tier.h"
#include "synthesis/engine/sine_sum.h"
#include "synthesis/engine/tile_tier.h"
#include "synthesis/point_source.h"

namespace tessarine {
namespace {

using detail::SeparableTier;
using detail::TileTier;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// The samples whose bounds are looked at, per axis: of a tile, and of a grid
// without tiles. The bounds change smoothly over both.
constexpr std::size_t kSamplesPerTile = 16;
constexpr std::size_t kSamplesPerGrid = 256;
// Points x tiles whose geometry bounds are worked out, at most (a few tenths
// of a second); beyond it an even selection of the tiles.
constexpr double kGeometryBudget = 134217728.0;
// The exact sums the plan takes for the sizes of a run's sums: at most this
// many terms (some tens of milliseconds), 64 to 1024 samples.
constexpr double kSumBudget = 33554432.0;

// A bound as the sign test reads it: a NaN certifies nothing.
double AsBound(double bound) { return bound >= 0.0 ? bound : kInfinity; }

std::size_t StrideFor(std::size_t count, std::size_t most) {
  return std::max<std::size_t>(1, (count + most - 1) / most);
}

// The samples of the plan's selection, weighted to stand for the grid's, and
// the chances that each tier certifies them, summed.
struct Shares {
  double samples = 0, separable = 0, tile = 0, phase = 0;
};

class Planner {
 public:
  Planner(const SynthesisParameters& parameters, const std::vector<MaskCell>& points, const FrameGrid& grid,
          PointSourceTier tier, int threads)
      : grid_(grid), points_(points.size()), rootN_(std::sqrt(static_cast<double>(points.size()))) {
    const DerivedConstants constants = ComputeDerivedConstants(parameters);
    const std::size_t columns = grid.xs.size(), rows = grid.ys.size();
    plan_.samples = static_cast<std::int64_t>(columns * rows);
    plan_.points = static_cast<std::int64_t>(points_);
    threads_ = detail::WorkerCount(columns, threads);
    if (tier != PointSourceTier::kPhase && tier != PointSourceTier::kTile) {
      separable_ = SeparableTier::Measure(parameters, constants, points, grid);
      plan_.separableUsefulBound = SeparableTier::LargestUsefulBound(tier, points_);
      plan_.separableBound = separable_ != nullptr ? separable_->LargestBound() : std::nan("");
      plan_.separableRuns = separable_ != nullptr && separable_->LargestBound() <= plan_.separableUsefulBound;
      if (separable_ != nullptr) {
        plan_.objectColumns = static_cast<std::int64_t>(separable_->ObjectColumns());
        plan_.objectRows = static_cast<std::int64_t>(separable_->ObjectRows());
      }
      if (!plan_.separableRuns) separable_.reset();
    }
    if (tier == PointSourceTier::kAuto || tier == PointSourceTier::kTile) {
      tile_ = TileTier::Prepare(parameters, constants, points, detail::BestSineSumKernel());
      forced_ = tier == PointSourceTier::kTile;
    }
    plan_.tileRuns = tile_ != nullptr;
    SampleSums(parameters, constants, points);
  }

  PointSourceTierPlan Make() {
    const std::size_t columns = grid_.xs.size(), rows = grid_.ys.size();
    if (plan_.samples == 0) {
      plan_.workers = threads_;
      return plan_;
    }
    Shares shares;
    if (tile_ != nullptr) {
      // The units the engine hands out (TileTier::ChooseUnits), which the
      // tiles are counted in.
      const TileTier::Units layout = TileTier::ChooseUnits(
          columns, rows, static_cast<std::size_t>(std::max(threads_, 1)), true, separable_ != nullptr);
      plan_.tileColumns = static_cast<std::int64_t>(layout.columns);
      plan_.tileRows = static_cast<std::int64_t>(std::min(rows, TileTier::kSide));
      const std::size_t blocks = (columns + layout.columns - 1) / layout.columns;
      const std::size_t rowParts = layout.rows == 0 ? 1 : (rows + layout.rows - 1) / layout.rows;
      plan_.units = static_cast<std::int64_t>(blocks * rowParts);
      plan_.workers =
          layout.columns == 1 && rowParts == 1 ? threads_ : detail::WorkerCount(blocks * rowParts, threads_);
      shares = Tiles(layout.columns);
    } else {
      plan_.units = static_cast<std::int64_t>(columns);
      plan_.workers = threads_;
      shares = Grid();
    }
    const double samples = static_cast<double>(plan_.samples), n = static_cast<double>(points_);
    if (points_ == 0) {
      // No point: every sum is 0, which no tier certifies; the reference's is free.
      shares = {1, 0, 0, 1};
    }
    plan_.separableShare = shares.separable / shares.samples;
    plan_.tileShare = shares.tile / shares.samples;
    plan_.phaseShare = shares.phase / shares.samples;
    if (separable_ != nullptr) {
      plan_.separableTerms = samples * static_cast<double>(plan_.objectColumns) + static_cast<double>(rows) * n;
    }
    plan_.phaseTerms = plan_.phaseShare * samples * n;
    const double stillUncertified =
        points_ == 0 ? 1.0 : Uncertified(detail::PointSourceBound(points_, detail::BestSineSumKernel().sineError));
    plan_.referenceShare = plan_.phaseShare * (outOfRange_ + (1.0 - outOfRange_) * stillUncertified);
    plan_.referenceTerms = plan_.referenceShare * samples * n;
    return plan_;
  }

 private:
  // The exact-phase sums, as the run's last tier before the reference forms
  // them, at an even selection of the grid's samples: their sizes, sorted,
  // stand for the sizes of all of the run's sums, and the share of them whose
  // phases lie beyond the vector sine's range for the share of samples the
  // exact phase sends on to the reference whatever their sums.
  void SampleSums(const SynthesisParameters& parameters, const DerivedConstants& constants,
                  const std::vector<MaskCell>& points) {
    if (points.empty() || grid_.xs.empty() || grid_.ys.empty()) return;
    const double n = static_cast<double>(points.size());
    const auto side = static_cast<std::size_t>(std::sqrt(std::clamp(kSumBudget / n, 64.0, 1024.0)));
    const std::size_t xStride = StrideFor(grid_.xs.size(), side), yStride = StrideFor(grid_.ys.size(), side);
    std::vector<double> xo, yo;
    xo.reserve(points.size());
    yo.reserve(points.size());
    for (const MaskCell& cell : points) {
      xo.push_back(PointSourcePosition(cell.i, parameters.sizePixels));
      yo.push_back(PointSourcePosition(cell.j, parameters.sizePixels));
    }
    const detail::SineSumKernel& kernel = detail::BestSineSumKernel();
    const double focusSquared = FocusSquared(parameters.focus);
    double sampled = 0.0, beyond = 0.0;
    for (std::size_t c = xStride / 2; c < grid_.xs.size(); c += xStride) {
      for (std::size_t r = yStride / 2; r < grid_.ys.size(); r += yStride) {
        bool outOfRange = false;
        const double sum = kernel.sumSines(xo.data(), yo.data(), xo.size(), grid_.xs[c], grid_.ys[r], focusSquared,
                                           constants.waveNumber, &outOfRange);
        sampled += 1.0;
        if (outOfRange) {
          beyond += 1.0;
        } else {
          sizes_.push_back(std::abs(sum));
        }
      }
    }
    outOfRange_ = beyond / sampled;
    plan_.phaseInRange = beyond == 0.0;
    std::sort(sizes_.begin(), sizes_.end());
    plan_.sampledSums = static_cast<std::int64_t>(sizes_.size());
  }

  // The chance that the sign test cannot certify a sum with this bound: the
  // share of the sampled sums no larger than it; without them, that of a sum
  // of n unrelated phases, normal with spread sqrt(n / 2).
  double Uncertified(double bound) const {
    const double b = AsBound(bound);
    if (sizes_.empty()) return std::erf(b / rootN_);
    return static_cast<double>(std::upper_bound(sizes_.begin(), sizes_.end(), b) - sizes_.begin()) /
        static_cast<double>(sizes_.size());
  }

  // The separable tier's chance of leaving the sample (x, y) uncertified: 1
  // where it does not run.
  double SeparableUncertified(const SeparableTier::ColumnPart* column, double y) const {
    if (column == nullptr) return 1.0;
    return Uncertified(separable_->SampleBound(*column, separable_->RowPartAt(y)));
  }

  // Without the tile tier: an even selection of the grid's samples.
  Shares Grid() const {
    Shares shares;
    const std::size_t xStride = StrideFor(grid_.xs.size(), kSamplesPerGrid);
    const std::size_t yStride = StrideFor(grid_.ys.size(), kSamplesPerGrid);
    for (std::size_t c = 0; c < grid_.xs.size(); c += xStride) {
      SeparableTier::ColumnPart part{};
      if (separable_ != nullptr) part = separable_->ColumnPartAt(grid_.xs[c]);
      for (std::size_t r = 0; r < grid_.ys.size(); r += yStride) {
        const double q = SeparableUncertified(separable_ != nullptr ? &part : nullptr, grid_.ys[r]);
        shares.samples += 1.0;
        shares.separable += 1.0 - q;
        shares.phase += q;
      }
    }
    return shares;
  }

  // With it: the tiles as the run takes them (or an even selection of them),
  // an even selection of each tile's samples.
  Shares Tiles(std::size_t tileColumns) {
    const std::size_t columns = grid_.xs.size(), rows = grid_.ys.size();
    const std::size_t blocks = (columns + tileColumns - 1) / tileColumns;
    const std::size_t bands = (rows + TileTier::kSide - 1) / TileTier::kSide;
    const std::size_t tiles = blocks * bands;
    const double n = static_cast<double>(points_);
    const auto tileStride = static_cast<std::size_t>(
        std::max(1.0, std::ceil(static_cast<double>(tiles) * std::max(n, 1.0) / kGeometryBudget)));
    plan_.tiles = static_cast<std::int64_t>(tiles);
    Shares shares;
    double checkedSamples = 0.0;
    for (std::size_t t = 0; t < tiles; t += tileStride) {
      const std::size_t c0 = t / bands * tileColumns, r0 = t % bands * TileTier::kSide;
      const std::span<const double> xs =
          std::span<const double>(grid_.xs).subspan(c0, std::min(tileColumns, columns - c0));
      const std::span<const double> ys =
          std::span<const double>(grid_.ys).subspan(r0, std::min(TileTier::kSide, rows - r0));
      ++plan_.tilesChecked;
      const double cells = static_cast<double>(xs.size() * ys.size());
      checkedSamples += cells;
      Tile(xs, ys, cells, shares);
    }
    // The selection stands for the whole grid.
    const double scale = static_cast<double>(plan_.samples) / checkedSamples;
    plan_.tilesTaken *= scale;
    plan_.rankTwoTiles *= scale;
    plan_.tileProductTerms *= scale;
    plan_.tileFactorTerms *= scale;
    plan_.tileGeometryTerms *= scale;
    return shares;
  }

  void Tile(std::span<const double> xs, std::span<const double> ys, double cells, Shares& shares) {
    const std::size_t xStride = StrideFor(xs.size(), kSamplesPerTile), yStride = StrideFor(ys.size(), kSamplesPerTile);
    const TileTier::TileBound bound = tile_->BoundOf(xs, ys, forced_);
    // The tile is looked at (and, taken, its product made) where the
    // separable tier left any of its samples: the chance of that, as if its
    // samples were unrelated.
    double left = 0.0, picked = 0.0;
    Shares here;
    for (std::size_t c = 0; c < xs.size(); c += xStride) {
      SeparableTier::ColumnPart part{};
      if (separable_ != nullptr) part = separable_->ColumnPartAt(xs[c]);
      for (std::size_t r = 0; r < ys.size(); r += yStride) {
        double q = 1.0;
        double phase = 1.0;
        if (separable_ != nullptr) {
          const double b = AsBound(separable_->SampleBound(part, separable_->RowPartAt(ys[r])));
          q = Uncertified(b);
          phase = bound.taken ? Uncertified(std::min(b, AsBound(bound.At(xs[c] - bound.xc, ys[r] - bound.yc)))) : q;
        } else if (bound.taken) {
          phase = Uncertified(bound.At(xs[c] - bound.xc, ys[r] - bound.yc));
        }
        left += std::log1p(-q);
        picked += 1.0;
        here.separable += 1.0 - q;
        here.tile += q - phase;
        here.phase += phase;
      }
    }
    const double weight = cells / picked;
    const double lookedAt = separable_ != nullptr ? -std::expm1(left * weight) : 1.0;
    const double n = static_cast<double>(points_);
    shares.samples += cells;
    shares.separable += here.separable * weight;
    shares.tile += here.tile * weight;
    shares.phase += here.phase * weight;
    plan_.tileGeometryTerms += lookedAt * n;
    if (bound.taken) {
      plan_.tilesTaken += lookedAt;
      if (bound.rank == 2) plan_.rankTwoTiles += lookedAt;
      plan_.tileProductTerms += lookedAt * cells * n * bound.rank;
      plan_.tileFactorTerms += lookedAt * n * static_cast<double>(xs.size() + ys.size() + 1);
    }
  }

  const FrameGrid& grid_;
  std::size_t points_;
  double rootN_;
  int threads_ = 1;
  std::unique_ptr<SeparableTier> separable_;  // null: the run does not take it
  std::unique_ptr<TileTier> tile_;
  bool forced_ = false;
  std::vector<double> sizes_;  // |S| of the sampled sums within the sine's range, ascending
  double outOfRange_ = 0.0;  // the share of the sampled sums beyond it
  PointSourceTierPlan plan_;
};

}  // namespace

PointSourceTierPlan PlanPointSourceTiers(const SynthesisParameters& parameters, const std::vector<MaskCell>& points,
                                         const FrameGrid& grid, PointSourceTier tier, int threads) {
  return Planner(parameters, points, grid, tier, threads).Make();
}

}  // namespace tessarine

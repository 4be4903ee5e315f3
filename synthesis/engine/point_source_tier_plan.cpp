#include "synthesis/engine/point_source_tier_plan.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <span>

#include "synthesis/engine/certify.h"
#include "synthesis/engine/fft_tier.h"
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
          PointSourceTier tier, int threads, std::uint64_t memoryBudget)
      : grid_(grid), points_(points.size()), rootN_(std::sqrt(static_cast<double>(points.size()))) {
    const DerivedConstants constants = ComputeDerivedConstants(parameters);
    const std::size_t columns = grid.xs.size(), rows = grid.ys.size();
    plan_.samples = static_cast<std::int64_t>(columns * rows);
    plan_.points = static_cast<std::int64_t>(points_);
    threads_ = detail::WorkerCount(columns, threads);
    plan_.fftThreads = threads_;
    // In the engine's order (point_source_engine.cpp): a forced FFT tier
    // first, and what it leaves to the exact phase alone; else the separable
    // product, then the automatic FFT tier against it, then the tiles.
    if (tier == PointSourceTier::kFft) ChooseFft(parameters, constants, points, false, true, memoryBudget);
    const bool products = !plan_.fftRuns && tier != PointSourceTier::kFft;
    if (products && tier != PointSourceTier::kPhase && tier != PointSourceTier::kTile) {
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
    if (tier == PointSourceTier::kAuto) {
      ChooseFft(parameters, constants, points, plan_.separableRuns, false, memoryBudget);
      if (plan_.fftRuns) {
        separable_.reset();
        plan_.separableRuns = false;
      }
    }
    if (products && !plan_.fftRuns && (tier == PointSourceTier::kAuto || tier == PointSourceTier::kTile)) {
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
    if (plan_.fftRuns) {
      // Single columns (TileTier::ChooseUnits without products), the tier's
      // decisions read per sample.
      plan_.units = static_cast<std::int64_t>(columns);
      plan_.workers = threads_;
      const double left = points_ == 0 ? 1.0 : Uncertified(FftBoundEstimate());
      shares = {1, 0, 0, left};
      plan_.fftShare = 1.0 - left;
    } else if (tile_ != nullptr) {
      // The units the engine hands out (TileTier::ChooseUnits), which the
      // tiles are counted in.
      const TileTier::Units layout = TileTier::ChooseUnits(
          columns, rows, static_cast<std::size_t>(std::max(threads_, 1)), true, separable_ != nullptr);
      plan_.tileColumns = static_cast<std::int64_t>(layout.columns);
      // Certify's tiles: kSide x kSide within a unit, so a unit's shape.
      plan_.tileRows = static_cast<std::int64_t>(std::min(rows, layout.rows == 0 ? TileTier::kSide : layout.rows));
      const std::size_t blocks = (columns + layout.columns - 1) / layout.columns;
      const std::size_t rowParts = layout.rows == 0 ? 1 : (rows + layout.rows - 1) / layout.rows;
      plan_.units = static_cast<std::int64_t>(blocks * rowParts);
      plan_.workers =
          layout.columns == 1 && rowParts == 1 ? threads_ : detail::WorkerCount(blocks * rowParts, threads_);
      shares = Tiles(layout.columns, static_cast<std::size_t>(plan_.tileRows));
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
  // The FFT tier's plan and the engine's decision on it.
  void ChooseFft(const SynthesisParameters& parameters, const DerivedConstants& constants,
                 const std::vector<MaskCell>& points, bool separableRuns, bool forced, std::uint64_t memoryBudget) {
    using detail::FftTier;
    const detail::FftTierPlan fft = FftTier::Plan(parameters, constants, points, grid_);
    plan_.fftBudget = memoryBudget > 0 ? memoryBudget : detail::DefaultFftMemoryBudget();
    const FftTier::Choice choice = FftTier::Choose(fft, points, grid_, separableRuns, forced, plan_.fftBudget);
    plan_.fft = choice == FftTier::Choice::kCannotRun ? PointSourceTierPlan::FftDecision::kCannotRun
        : choice == FftTier::Choice::kSlower          ? PointSourceTierPlan::FftDecision::kSlower
        : choice == FftTier::Choice::kOverBudget      ? PointSourceTierPlan::FftDecision::kOverBudget
                                                      : PointSourceTierPlan::FftDecision::kTaken;
    plan_.fftRuns = choice == FftTier::Choice::kTaken;
    plan_.fftReason = fft.reason;
    plan_.fftLength = static_cast<std::int64_t>(fft.length);
    plan_.fftBytes = fft.bytes;
    plan_.fftSeconds = fft.predictedSeconds;
    lattice_ = fft.lattice;
  }

  // What the FFT tier's bound comes to, known before its transforms: per
  // point, the lattice's term and the reference's rounding (the bulk of it;
  // the transforms' share is far smaller), and the exact phase's bound.
  double FftBoundEstimate() const {
    const double n = static_cast<double>(points_);
    return n * (lattice_.latticeTerm + lattice_.roundingTerm) +
        detail::PointSourceBound(points_, detail::BestSineSumKernel().sineError);
  }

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
  Shares Tiles(std::size_t tileColumns, std::size_t tileRows) {
    const std::size_t columns = grid_.xs.size(), rows = grid_.ys.size();
    const std::size_t blocks = (columns + tileColumns - 1) / tileColumns;
    const std::size_t bands = (rows + tileRows - 1) / tileRows;
    const std::size_t tiles = blocks * bands;
    const double n = static_cast<double>(points_);
    const auto tileStride = static_cast<std::size_t>(
        std::max(1.0, std::ceil(static_cast<double>(tiles) * std::max(n, 1.0) / kGeometryBudget)));
    plan_.tiles = static_cast<std::int64_t>(tiles);
    Shares shares;
    double checkedSamples = 0.0;
    for (std::size_t t = 0; t < tiles; t += tileStride) {
      const std::size_t c0 = t / bands * tileColumns, r0 = t % bands * tileRows;
      const std::span<const double> xs =
          std::span<const double>(grid_.xs).subspan(c0, std::min(tileColumns, columns - c0));
      const std::span<const double> ys = std::span<const double>(grid_.ys).subspan(r0, std::min(tileRows, rows - r0));
      ++plan_.tilesChecked;
      checkedSamples += static_cast<double>(xs.size() * ys.size());
      Tile(xs, ys, shares);
    }
    // The selection stands for the whole grid.
    const double scale = static_cast<double>(plan_.samples) / checkedSamples;
    plan_.tilesTaken *= scale;
    plan_.rankTwoTiles *= scale;
    plan_.smallTilesTaken *= scale;
    plan_.tileProductTerms *= scale;
    plan_.tileFactorTerms *= scale;
    plan_.tileGeometryTerms *= scale;
    return shares;
  }

  // One of a tile's samples the plan looks at: where, its weight (the
  // samples it stands for), the bound it is still short of (the smallest of
  // the tiers' that ran) and the chance it is still pending.
  struct Look {
    std::size_t c, r;
    double weight, bound, pending;
  };

  // A rectangle's product as Certify takes it (TileTier::ProductPays on the
  // samples expected pending, or forced): its bound's geometry, and where
  // the bound lets it run, its factors and product. The looks it holds get
  // their new bounds and chances. Returns the product's rank, 0 for none.
  int Rectangle(std::span<const double> xs, std::span<const double> ys, std::span<Look> looks, std::size_t c0,
                std::size_t c1, std::size_t r0, std::size_t r1, bool forced) {
    double pending = 0.0;
    for (const Look& look : looks) {
      if (look.c >= c0 && look.c < c1 && look.r >= r0 && look.r < r1) pending += look.pending * look.weight;
    }
    const std::size_t width = c1 - c0, height = r1 - r0;
    if (pending <= 0.0 || (!forced && !TileTier::ProductPays(width, height, pending))) return 0;
    const double n = static_cast<double>(points_);
    const TileTier::TileBound bound = tile_->BoundOf(xs.subspan(c0, width), ys.subspan(r0, height), forced_);
    plan_.tileGeometryTerms += n;
    if (!bound.taken) return 0;
    plan_.tileProductTerms += static_cast<double>(width * height) * n * bound.rank;
    plan_.tileFactorTerms += n * static_cast<double>(width + height + 1);
    for (Look& look : looks) {
      if (look.c < c0 || look.c >= c1 || look.r < r0 || look.r >= r1) continue;
      look.bound = std::min(look.bound, AsBound(bound.At(xs[look.c] - bound.xc, ys[look.r] - bound.yc)));
      look.pending = Uncertified(look.bound);
    }
    return bound.rank;
  }

  void Tile(std::span<const double> xs, std::span<const double> ys, Shares& shares) {
    const std::size_t xStride = StrideFor(xs.size(), kSamplesPerTile), yStride = StrideFor(ys.size(), kSamplesPerTile);
    // The separable tier's leftovers first, sample by sample.
    std::vector<Look>& looks = looks_;
    looks.clear();
    std::size_t picked = 0;
    for (std::size_t c = 0; c < xs.size(); c += xStride) {
      for (std::size_t r = 0; r < ys.size(); r += yStride) ++picked;
    }
    const double weight = static_cast<double>(xs.size() * ys.size()) / static_cast<double>(picked);
    for (std::size_t c = 0; c < xs.size(); c += xStride) {
      SeparableTier::ColumnPart part{};
      if (separable_ != nullptr) part = separable_->ColumnPartAt(xs[c]);
      for (std::size_t r = 0; r < ys.size(); r += yStride) {
        double bound = kInfinity;
        if (separable_ != nullptr) bound = AsBound(separable_->SampleBound(part, separable_->RowPartAt(ys[r])));
        looks.push_back({c, r, weight, bound, separable_ != nullptr ? Uncertified(bound) : 1.0});
      }
    }
    double separableLeft = 0.0;
    for (const Look& look : looks) separableLeft += look.pending;
    // The whole tile (the rectangle of its pending samples taken as the
    // tile), then its smaller tiles by the same rule.
    const int rank = Rectangle(xs, ys, looks, 0, xs.size(), 0, ys.size(), forced_);
    plan_.tilesTaken += rank > 0 ? 1.0 : 0.0;
    plan_.rankTwoTiles += rank == 2 ? 1.0 : 0.0;
    if (xs.size() > TileTier::kSmallSide || ys.size() > TileTier::kSmallSide) {
      for (std::size_t c = 0; c < xs.size(); c += TileTier::kSmallSide) {
        for (std::size_t r = 0; r < ys.size(); r += TileTier::kSmallSide) {
          if (Rectangle(xs, ys, looks, c, std::min(xs.size(), c + TileTier::kSmallSide), r,
                        std::min(ys.size(), r + TileTier::kSmallSide), false) > 0) {
            plan_.smallTilesTaken += 1.0;
          }
        }
      }
    }
    double phase = 0.0;
    for (const Look& look : looks) phase += look.pending;
    const auto count = static_cast<double>(looks.size());
    shares.samples += count * weight;
    shares.separable += (count - separableLeft) * weight;
    shares.tile += (separableLeft - phase) * weight;
    shares.phase += phase * weight;
  }

  const FrameGrid& grid_;
  std::size_t points_;
  double rootN_;
  int threads_ = 1;
  std::unique_ptr<SeparableTier> separable_;  // null: the run does not take it
  std::unique_ptr<TileTier> tile_;
  bool forced_ = false;
  FftLattice lattice_;  // the FFT tier's, where it was planned
  std::vector<Look> looks_;  // a tile's, reused
  std::vector<double> sizes_;  // |S| of the sampled sums within the sine's range, ascending
  double outOfRange_ = 0.0;  // the share of the sampled sums beyond it
  PointSourceTierPlan plan_;
};

}  // namespace

PointSourceTierPlan PlanPointSourceTiers(const SynthesisParameters& parameters, const std::vector<MaskCell>& points,
                                         const FrameGrid& grid, PointSourceTier tier, int threads,
                                         std::uint64_t memoryBudget) {
  return Planner(parameters, points, grid, tier, threads, memoryBudget).Make();
}

}  // namespace tessarine

// The fast point-source engine, in tiers, cheapest first. Where the FFT tier
// runs (the object's points on the grid's lattice, and it is predicted the
// fastest or forced) it decides every sample it can certify before any column
// is computed. Where the separable
// product runs (a small object, or a forced tier) it gives each sample an
// approximate sum and a bound; the samples it cannot certify go, tile by tile,
// to the tile product where that runs, which does the same; what is left gets
// the exact-phase sum: only the sines of the reference's own phases, with a
// vector kernel, kept where the certify bound proves the sign equal to the
// reference's. The rest the reference path recomputes literally.
//
// Phase levels beyond two, and weighted points (a grey object's amplitudes, a
// random phase), need the whole complex sum: the exact phase then sums the
// sines and the cosines of the weighted terms and keeps a level where the
// certify test of LevelRays proves it the reference's (two levels: the sign
// of the sines, as before). The tile product serves any object at any number
// of levels (each point's weight turns its row factors; with more than two
// levels it forms the real parts too, and takes a tile only where its bound is
// small beside a level's width); the separable product forms only the sines
// of unit terms and serves the binary levels of unweighted objects only.
// Every sample of a run that keeps the complex field goes to the exact phase.

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "synthesis/engine/certify.h"
#include "synthesis/engine/fast_engine.h"
#include "synthesis/engine/fft_tier.h"
#include "synthesis/engine/parallel_frame.h"
#include "synthesis/engine/separable_tier.h"
#include "synthesis/engine/sine_sum.h"
#include "synthesis/engine/tier_test_hooks.h"
#include "synthesis/engine/tile_tier.h"
#include "synthesis/phase_level.h"
#include "synthesis/point_source.h"

namespace tessarine::detail {
namespace {

class PointSourceModel final : public FastModel {
 public:
  PointSourceModel(const ColumnFrame& frame, int threads, const SineSumKernel& kernel, ComplexField* field)
      : kernel_(kernel),
        points_(frame.points()),
        levels_(frame.options().levels),
        colours_(LevelColours(frame.options().levels, frame.options().grayMap)) {
    const RunOptions& options = frame.options();
    if (TierTesting().weighPoints) TierTesting().weighPoints(points_);
    const std::vector<MaskCell>& points = points_;
    const FrameGrid& grid = frame.grid();
    const double sizePixels = options.parameters.sizePixels;
    focus_ = options.parameters.focus;
    focusSquared_ = focus_ * focus_;
    waveNumber_ = frame.constants().waveNumber;
    ik_ = frame.constants().waveNumber * frame.constants().imaginaryUnit;
    sizePixels_ = sizePixels;
    // Positions as the reference forms them, laid out for the kernel's loads.
    xo_.reserve(points.size());
    yo_.reserve(points.size());
    for (const MaskCell& cell : points) {
      xo_.push_back(PointSourcePosition(cell.i, sizePixels));
      yo_.push_back(PointSourcePosition(cell.j, sizePixels));
    }
    bound_ = PointSourceBound(points.size(), kernel.sineError) * TierTesting().phaseBoundScale;
    sinesOnly_ = levels_ == 2 && UnitWeights(points);
    if (!UnitWeights(points)) {
      amplitudes_.reserve(points.size());
      phases_.reserve(points.size());
      for (const MaskCell& cell : points) {
        amplitudes_.push_back(cell.amplitude);
        phases_.push_back(cell.phase);
      }
    }
    double amplitudeSum = 0.0;
    for (const MaskCell& cell : points) amplitudeSum += std::abs(cell.amplitude);
    termBound_ =
        WeightedPointSourceBound(points.size(), amplitudeSum, kernel.sineError) * TierTesting().phaseBoundScale;
    if (levels_ > 2) {
      rays_.emplace(levels_);
      levelWidth_ = std::sin(std::numbers::pi / static_cast<double>(levels_));
    }
    rows_ = grid.ys.size();
    cancel_ = options.cancel;
    gridRows_ = grid.ys.data();
    if (field != nullptr) {
      // Every sample's sum is kept, so every sample goes to the exact phase,
      // a whole column at a time.
      field_ = field;
      field->rows = static_cast<std::int64_t>(grid.ys.size());
      field->columns = static_cast<std::int64_t>(grid.xs.size());
      field->values.assign(grid.ys.size() * grid.xs.size(), std::complex<double>(0.0, 0.0));
      return;
    }
    // The FFT tier and the separable product certify the sign of the sines
    // of an unweighted object alone: two levels, unit weights.
    if (options.tier == PointSourceTier::kFft && sinesOnly_) {
      fft_ = FftTier::Prepare(frame, threads, false, warnings_);
    }
    if (options.tier == PointSourceTier::kFft && !sinesOnly_) {
      warnings_.push_back(
          "the FFT tier did not run: it decides the two levels of an object of unit amplitudes and phase 0 only; "
          "the exact phase took its samples");
    }
    // With the FFT tier forced, what it leaves goes to the exact phase.
    const bool products = fft_ == nullptr && options.tier != PointSourceTier::kFft;
    if (products && options.tier != PointSourceTier::kPhase && sinesOnly_) {
      // Unforced, the product runs only where its largest bound is small
      // beside the spread of a sum of unrelated phases; the bound is known
      // before the product's factors are made.
      const double largestUsefulBound = SeparableTier::LargestUsefulBound(options.tier, points.size());
      if (options.tier != PointSourceTier::kTile) {
        separable_ =
            SeparableTier::Prepare(options.parameters, frame.constants(), points, grid, threads, largestUsefulBound);
      }
    }
    if (options.tier == PointSourceTier::kAuto && sinesOnly_) {
      // The FFT tier where it is predicted at most half as long as the
      // product that would run: the separable one if it was prepared, else
      // the tiles. What it leaves goes to the exact phase.
      fft_ = FftTier::Prepare(frame, threads, separable_ != nullptr, warnings_);
      if (fft_ != nullptr) separable_.reset();
    }
    if (fft_ == nullptr && products &&
        (options.tier == PointSourceTier::kAuto || options.tier == PointSourceTier::kTile)) {
      tile_ = TileTier::Prepare(options.parameters, frame.constants(), points, kernel);
      forceTiles_ = options.tier == PointSourceTier::kTile;
    }
    // The units handed to the workers (TileTier::ChooseUnits).
    const TileTier::Units units =
        TileTier::ChooseUnits(grid.xs.size(), grid.ys.size(), static_cast<std::size_t>(std::max(threads, 1)),
                              tile_ != nullptr, separable_ != nullptr);
    block_ = units.columns;
    rowBlock_ = units.rows;
  }

  std::size_t ColumnBlock() const override { return block_; }
  std::size_t RowBlock() const override { return rowBlock_; }

  std::vector<std::string> Warnings() const override { return warnings_; }
  std::string KernelName() const override { return kernel_.name; }
  std::unique_ptr<ColumnSolver> MakeSolver() const override;

  // The term of one point as the reference forms it: exp(i theta), the
  // point's phase added to the exponent's imaginary part and the amplitude
  // multiplied in only where they are not 0 and 1.
  std::complex<double> Term(const MaskCell& cell, double x, double y) const {
    if (cell.phase == 0.0 && cell.amplitude == 1.0) {
      return PointSourceContribution(cell.i, cell.j, x, y, sizePixels_, focus_, ik_);
    }
    return PointSourceContribution(cell.i, cell.j, x, y, sizePixels_, focus_, ik_, cell.amplitude, cell.phase);
  }

  // The reference's own sum for one sample, in mask order.
  std::complex<double> ReferenceSum(double x, double y) const {
    std::complex<double> sum(0.0, 0.0);
    for (const MaskCell& cell : points_) sum += Term(cell, x, y);
    return sum;
  }

  Colour ReferenceColour(double x, double y) const { return LevelColour(SumLevel(ReferenceSum(x, y), levels_)); }
  Colour LevelColour(int level) const { return colours_[static_cast<std::size_t>(level)]; }
  // 1 and 0 of the binary levels.
  Colour SignColour(bool positive) const { return colours_[positive ? 1 : 0]; }

  const SineSumKernel& kernel_;
  std::vector<MaskCell> points_;  // the frame's, weighed by the test hook where it is set
  int levels_ = 2;
  std::vector<Colour> colours_;
  // Two levels of an unweighted object: the products and the exact phase
  // certify the sign of the sines alone, as for the binary hologram.
  bool sinesOnly_ = true;
  std::vector<double> amplitudes_, phases_;  // empty for unit weights
  std::optional<LevelRays> rays_;  // more than two levels
  double levelWidth_ = 1.0;  // sin(pi / N) with more than two levels: a product's bound must be this much smaller
  double termBound_ = 0;  // of each part of the weighted sum of sines and cosines
  ComplexField* field_ = nullptr;  // where every sample's sum goes, when asked for
  std::unique_ptr<FftTier> fft_;  // null: not used
  std::vector<std::string> warnings_;
  const double* gridRows_ = nullptr;  // the frame's grid.ys: a solver's rows are a part of it
  std::unique_ptr<SeparableTier> separable_;  // null: not used
  std::unique_ptr<TileTier> tile_;  // null: not used
  bool forceTiles_ = false;
  // A block of columns can take seconds; a stop is looked at between its
  // tiles and columns too. What a stopped block leaves is never saved.
  const std::atomic<bool>* cancel_ = nullptr;
  std::size_t block_ = 1;
  std::size_t rowBlock_ = 0;  // 0: whole columns
  std::size_t rows_ = 0;
  std::vector<double> xo_, yo_;
  double focus_ = 0, focusSquared_ = 0, waveNumber_ = 0, sizePixels_ = 0, bound_ = 0;
  std::complex<double> ik_;
};

class PointSourceSolver final : public ColumnSolver {
 public:
  PointSourceSolver(const PointSourceModel& model, std::size_t rows) : m_(model) {
    if (m_.separable_ != nullptr) {
      scratch_ = m_.separable_->MakeScratch();
      sums_.resize(rows);
      bounds_.resize(rows);
    }
    if (m_.tile_ != nullptr) {
      tileScratch_ = m_.tile_->MakeScratch();
    }
    pending_.resize(m_.ColumnBlock() * rows);
  }

  std::int64_t SolveColumn(std::size_t column, double x, std::span<const double> ys, std::span<Colour> out) override {
    return SolveColumns(column, std::span<const double>(&x, 1), ys, out);
  }

  std::int64_t SolveColumns(std::size_t first, std::span<const double> xs, std::span<const double> ys,
                            std::span<Colour> out) override {
    const std::int64_t before = reference_;
    const std::size_t rows = ys.size();
    // 1 for a sample no tier has certified yet.
    std::fill(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(xs.size() * rows), char{1});
    if (m_.fft_ != nullptr) {
      const auto r0 = static_cast<std::size_t>(ys.data() - m_.gridRows_);
      for (std::size_t k = 0; k < xs.size(); ++k) {
        for (std::size_t r = 0; r < rows; ++r) {
          const std::uint8_t decision = m_.fft_->Decision(first + k, r0 + r);
          if (decision != 0) {
            out[k * rows + r] = m_.SignColour(decision == 1);
            pending_[k * rows + r] = 0;
            ++fft_;
          }
        }
      }
    }
    if (m_.separable_ != nullptr) {
      for (std::size_t k = 0; k < xs.size(); ++k) {
        m_.separable_->SumColumn(xs[k], scratch_, sums_, bounds_);
        for (std::size_t r = 0; r < rows; ++r) {
          // NaN fails the comparison and goes on with the rest.
          if (std::abs(sums_[r]) > bounds_[r]) {
            out[k * rows + r] = m_.SignColour(sums_[r] > 0.0);
            pending_[k * rows + r] = 0;
            ++separable_;
          }
        }
      }
    }
    if (m_.tile_ != nullptr) {
      const TileTier::Decide decide{m_.colours_, m_.rays_ ? &*m_.rays_ : nullptr, m_.levelWidth_};
      tile_ += m_.tile_->Certify(xs, ys, std::span<char>(pending_.data(), xs.size() * rows), out, tileScratch_,
                                 m_.forceTiles_, decide, m_.cancel_);
      if (CancelRequested(m_.cancel_)) return reference_ - before;
    }
    for (std::size_t k = 0; k < xs.size(); ++k) {
      if (k > 0 && CancelRequested(m_.cancel_)) return reference_ - before;
      for (std::size_t r = 0; r < rows; ++r) {
        if (m_.field_ != nullptr) {
          // Whole columns: r is the grid's row.
          const std::size_t column = first + k;
          out[k * rows + r] = ExactTermsColour(
              xs[k], ys[r], &m_.field_->values[r * static_cast<std::size_t>(m_.field_->columns) + column]);
        } else if (pending_[k * rows + r] != 0) {
          out[k * rows + r] = ExactPhaseColour(xs[k], ys[r]);
        }
      }
    }
    return reference_ - before;
  }

  void AddTierCounts(RunSummary& summary) const override {
    summary.separableSamples += separable_;
    summary.tileSamples += tile_;
    summary.phaseSamples += phase_;
    summary.fftSamples += fft_;
  }

 private:
  Colour ExactPhaseColour(double x, double y) {
    if (!m_.sinesOnly_) return ExactTermsColour(x, y);
    bool outOfRange = false;
    const double s = m_.kernel_.sumSines(m_.xo_.data(), m_.yo_.data(), m_.xo_.size(), x, y, m_.focusSquared_,
                                         m_.waveNumber_, &outOfRange);
    // NaN fails the comparison and goes to the reference path with the rest.
    if (!outOfRange && std::abs(s) > m_.bound_) {
      ++phase_;
      return m_.SignColour(s > 0.0);
    }
    ++reference_;
    return m_.ReferenceColour(x, y);
  }

  // Levels, weights or the field: the sums of the weighted sines and cosines,
  // the level kept where it is proved the reference's. With `value`, the sum
  // goes there: the kernel's, or the reference's where the kernel cannot.
  Colour ExactTermsColour(double x, double y, std::complex<double>* value = nullptr) {
    bool outOfRange = false;
    double sines = 0.0, cosines = 0.0;
    const bool weighted = !m_.amplitudes_.empty();
    m_.kernel_.sumTerms(m_.xo_.data(), m_.yo_.data(), weighted ? m_.amplitudes_.data() : nullptr,
                        weighted ? m_.phases_.data() : nullptr, m_.xo_.size(), x, y, m_.focusSquared_, m_.waveNumber_,
                        &sines, &cosines, &outOfRange);
    if (!outOfRange) {
      int level = -1;
      if (m_.rays_) {
        level = m_.rays_->Certify(cosines, sines, m_.termBound_);
      } else if (std::abs(sines) > m_.termBound_) {
        // NaN fails the comparison.
        level = sines > 0.0 ? 1 : 0;
      }
      if (value != nullptr) *value = std::complex<double>(cosines, sines);
      if (level >= 0) {
        ++phase_;
        return m_.LevelColour(level);
      }
    }
    ++reference_;
    const std::complex<double> sum = m_.ReferenceSum(x, y);
    if (value != nullptr && outOfRange) *value = sum;
    return m_.LevelColour(SumLevel(sum, m_.levels_));
  }

  const PointSourceModel& m_;
  SeparableTier::Scratch scratch_;
  std::vector<double> sums_, bounds_;
  TileTier::Scratch tileScratch_;
  std::vector<char> pending_;
  std::int64_t fft_ = 0, separable_ = 0, tile_ = 0, phase_ = 0, reference_ = 0;
};

std::unique_ptr<ColumnSolver> PointSourceModel::MakeSolver() const {
  return std::make_unique<PointSourceSolver>(*this, rows_);
}

}  // namespace

RunSummary FastPixels(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface,
                      const SineSumKernel& kernel, ComplexField* field) {
  return RunParallelFrame(options, mask, surface, [&](const ColumnFrame& frame, int threads) {
    return std::make_unique<PointSourceModel>(frame, threads, kernel, field);
  });
}

}  // namespace tessarine::detail

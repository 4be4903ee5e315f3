// The fast point-source engine, in tiers. Where the separable product runs
// (a small object, or a forced tier) it gives each sample an approximate sum
// and a bound; a sample it cannot certify, or every sample where it does not
// run, gets the exact-phase sum: only the sines of the reference's own phases,
// with a vector kernel, kept where the certify bound proves the sign equal to
// the reference's. The rest the reference path recomputes literally.

#include <cmath>
#include <limits>

#include "synthesis/engine/certify.h"
#include "synthesis/engine/fast_engine.h"
#include "synthesis/engine/parallel_frame.h"
#include "synthesis/engine/separable_tier.h"
#include "synthesis/engine/sine_sum.h"
#include "synthesis/point_source.h"

namespace tessarine::detail {
namespace {

class PointSourceModel final : public FastModel {
 public:
  PointSourceModel(const RunOptions& options, const std::vector<MaskCell>& points, const FrameGrid& grid,
                   int threads, const SineSumKernel& kernel)
      : kernel_(kernel), points_(points) {
    const double sizePixels = options.parameters.sizePixels;
    focus_ = options.parameters.focus;
    focusSquared_ = focus_ * focus_;
    waveNumber_ = options.constants.waveNumber;
    ik_ = options.constants.waveNumber * options.constants.imaginaryUnit;
    sizePixels_ = sizePixels;
    // Positions as the reference forms them, laid out for the kernel's loads.
    xo_.reserve(points.size());
    yo_.reserve(points.size());
    for (const MaskCell& cell : points) {
      xo_.push_back(static_cast<double>(cell.i) / sizePixels);
      yo_.push_back(static_cast<double>(cell.j) / sizePixels);
    }
    bound_ = PointSourceBound(points.size(), kernel.sineError);
    rows_ = grid.ys.size();
    if (options.tier != PointSourceTier::kPhase) {
      // Unforced, the product runs only where its largest bound is small
      // beside the spread sqrt(n / 2) of a sum of unrelated phases, so that
      // few samples go on to the next tier; the bound is known before the
      // product's factors are made.
      const double largestUsefulBound = options.tier == PointSourceTier::kAuto
                                            ? 0.5 * std::sqrt(0.5 * static_cast<double>(points.size()))
                                            : std::numeric_limits<double>::infinity();
      separable_ = SeparableTier::Prepare(options, points, grid, threads, largestUsefulBound);
    }
  }

  std::string KernelName() const override { return kernel_.name; }
  std::unique_ptr<ColumnSolver> MakeSolver() const override;

  // The reference's own sum for one sample, in mask order.
  Colour ReferenceColour(double x, double y) const {
    std::complex<double> sum(0.0, 0.0);
    for (const MaskCell& cell : points_) {
      sum += PointSourceContribution(cell.i, cell.j, x, y, sizePixels_, focus_, ik_);
    }
    return PhaseColour(sum);
  }

  const SineSumKernel& kernel_;
  const std::vector<MaskCell>& points_;
  std::unique_ptr<SeparableTier> separable_;  // null: every sample takes the exact phase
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
  }

  std::int64_t SolveColumn(std::size_t, double x, std::span<const double> ys, std::span<Colour> out) override {
    const std::int64_t before = reference_;
    if (m_.separable_ != nullptr) {
      m_.separable_->SumColumn(x, scratch_, sums_, bounds_);
      for (std::size_t r = 0; r < ys.size(); ++r) {
        // NaN fails the comparison and goes on with the rest.
        if (std::abs(sums_[r]) > bounds_[r]) {
          out[r] = sums_[r] > 0.0 ? kWhite : kBlack;
          ++separable_;
        } else {
          out[r] = ExactPhaseColour(x, ys[r]);
        }
      }
    } else {
      for (std::size_t r = 0; r < ys.size(); ++r) out[r] = ExactPhaseColour(x, ys[r]);
    }
    return reference_ - before;
  }

  void AddTierCounts(RunSummary& summary) const override {
    summary.separableSamples += separable_;
    summary.phaseSamples += phase_;
  }

 private:
  Colour ExactPhaseColour(double x, double y) {
    bool outOfRange = false;
    const double s = m_.kernel_.sumSines(m_.xo_.data(), m_.yo_.data(), m_.xo_.size(), x, y, m_.focusSquared_,
                                         m_.waveNumber_, &outOfRange);
    // NaN fails the comparison and goes to the reference path with the rest.
    if (!outOfRange && std::abs(s) > m_.bound_) {
      ++phase_;
      return s > 0.0 ? kWhite : kBlack;
    }
    ++reference_;
    return m_.ReferenceColour(x, y);
  }

  const PointSourceModel& m_;
  SeparableTier::Scratch scratch_;
  std::vector<double> sums_, bounds_;
  std::int64_t separable_ = 0, phase_ = 0, reference_ = 0;
};

std::unique_ptr<ColumnSolver> PointSourceModel::MakeSolver() const {
  return std::make_unique<PointSourceSolver>(*this, rows_);
}

}  // namespace

RunSummary FastPixels(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface,
                      const SineSumKernel& kernel) {
  return RunParallelFrame(options, mask, surface,
                          [&](const std::vector<MaskCell>& points, const FrameGrid& grid, int threads) {
                            return std::make_unique<PointSourceModel>(options, points, grid, threads, kernel);
                          });
}

}  // namespace tessarine::detail

// The fast point-source engine. For every sample it sums only the sines of the
// phases, with a vector kernel, and keeps the sign where the certify bound
// proves it equal to the reference's; the rest it recomputes literally.

#include <cmath>

#include "synthesis/engine/certify.h"
#include "synthesis/engine/fast_engine.h"
#include "synthesis/engine/parallel_frame.h"
#include "synthesis/engine/sine_sum.h"
#include "synthesis/point_source.h"

namespace tessarine::detail {
namespace {

class PointSourceModel final : public FastModel {
 public:
  PointSourceModel(const RunOptions& options, const std::vector<MaskCell>& points, const SineSumKernel& kernel)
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
  std::vector<double> xo_, yo_;
  double focus_ = 0, focusSquared_ = 0, waveNumber_ = 0, sizePixels_ = 0, bound_ = 0;
  std::complex<double> ik_;
};

class PointSourceSolver final : public ColumnSolver {
 public:
  explicit PointSourceSolver(const PointSourceModel& model) : m_(model) {}

  std::int64_t SolveColumn(std::size_t, double x, std::span<const double> ys, std::span<Colour> out) override {
    std::int64_t recomputed = 0;
    const std::size_t n = m_.xo_.size();
    for (std::size_t r = 0; r < ys.size(); ++r) {
      bool outOfRange = false;
      const double s = m_.kernel_.sumSines(m_.xo_.data(), m_.yo_.data(), n, x, ys[r], m_.focusSquared_,
                                           m_.waveNumber_, &outOfRange);
      // NaN fails the comparison and goes to the reference path with the rest.
      if (!outOfRange && std::abs(s) > m_.bound_) {
        out[r] = s > 0.0 ? kWhite : kBlack;
      } else {
        out[r] = m_.ReferenceColour(x, ys[r]);
        ++recomputed;
      }
    }
    return recomputed;
  }

 private:
  const PointSourceModel& m_;
};

std::unique_ptr<ColumnSolver> PointSourceModel::MakeSolver() const {
  return std::make_unique<PointSourceSolver>(*this);
}

}  // namespace

RunSummary FastPixels(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface,
                      const SineSumKernel& kernel) {
  return RunParallelFrame(options, mask, surface,
                          [&](const std::vector<MaskCell>& points, const FrameGrid&, int) {
                            return std::make_unique<PointSourceModel>(options, points, kernel);
                          });
}

}  // namespace tessarine::detail

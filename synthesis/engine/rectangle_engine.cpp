// The fast rectangle engine. An edge factor depends on one coordinate only, and
// object positions are whole millimetres, so the factors are cached per
// (column, position) and (row, position), and the sum over object points
// becomes a small complex matrix product over the distinct positions:
//
//   S(c, r) = sum_p X(c, a_p) Y(r, b_p) = sum_a X(c, a) Z(r, a),
//   Z(r, a) = sum_b m_ab Y(r, b),
//
// m_ab the number of black cells at (a, b). Z depends on the row alone and is
// formed once per run. Signs are certified as for point sources; uncertain
// samples are summed in mask order from the same cached factors, which are the
// very doubles the reference multiplies.
//
// Phase levels beyond two take the real part of the product too, with the same
// bound (the real part's roundings are those of the imaginary part's, term for
// term), and are certified by LevelRays (certify.h). Weighted cells (grey
// amplitudes, random phases) are not taken into the product: a run of them
// sums every sample from the cached factors in mask order, each term weighted
// as WeightedTerm says.

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "synthesis/engine/certify.h"
#include "synthesis/engine/fast_engine.h"
#include "synthesis/engine/parallel_for.h"
#include "synthesis/engine/parallel_frame.h"
#include "synthesis/engine/tier_test_hooks.h"
#include "synthesis/phase_level.h"
#include "synthesis/rectangle_model.h"

namespace tessarine::detail {
namespace {

class RectangleModel final : public FastModel {
 public:
  RectangleModel(const ColumnFrame& frame, int threads, ComplexField* field)
      : kernel_(MakeRectangleKernel(frame.options().parameters, frame.constants())),
        rows_(frame.grid().ys.size()),
        levels_(frame.options().levels),
        colours_(LevelColours(frame.options().levels, frame.options().grayMap)),
        cells_(frame.points()) {
    if (TierTesting().weighPoints) TierTesting().weighPoints(cells_);
    const std::vector<MaskCell>& points = cells_;
    weighted_ = !UnitWeights(points);
    if (levels_ > 2) rays_.emplace(levels_);
    if (field != nullptr) {
      field_ = field;
      field->rows = static_cast<std::int64_t>(frame.grid().ys.size());
      field->columns = static_cast<std::int64_t>(frame.grid().xs.size());
      field->values.assign(frame.grid().ys.size() * frame.grid().xs.size(), std::complex<double>(0.0, 0.0));
    }
    const FrameGrid& grid = frame.grid();
    // Distinct positions, and for every cell the indices of its position.
    std::map<std::int32_t, std::size_t> aIndex, bIndex;
    for (const MaskCell& cell : points) {
      aIndex.emplace(RectangleBlock(cell.i), 0);
      bIndex.emplace(RectangleBlock(cell.j), 0);
    }
    for (auto& [a, index] : aIndex) {
      index = aValues_.size();
      aValues_.push_back(static_cast<double>(a));
    }
    for (auto& [b, index] : bIndex) {
      index = bValues_.size();
      bValues_.push_back(static_cast<double>(b));
    }
    std::map<std::pair<std::size_t, std::size_t>, double> counts;
    for (const MaskCell& cell : points) {
      const std::size_t ai = aIndex[RectangleBlock(cell.i)], bi = bIndex[RectangleBlock(cell.j)];
      cellPositions_.push_back({ai, bi});
      counts[{ai, bi}] += 1.0;
    }
    blocks_.resize(aValues_.size());
    for (const auto& [position, count] : counts) blocks_[position.first].push_back({position.second, count});
    std::size_t maxB = 0;
    for (const auto& list : blocks_) maxB = std::max(maxB, list.size());
    boundFactor_ = RectangleBoundFactor(points.size(), aValues_.size(), maxB);
    underflow_ = UnderflowAllowance(
        8.0 *
        (static_cast<double>(points.size()) + static_cast<double>(aValues_.size()) * static_cast<double>(maxB + 2)));

    // Y for every row and position, and Z and W laid out [a][row] so that a
    // column's loop over rows reads them in order.
    const std::size_t A = aValues_.size(), B = bValues_.size();
    y_.resize(rows_ * B);
    zRe_.resize(A * rows_);
    zIm_.resize(A * rows_);
    w_.resize(A * rows_);
    // Fewer threads than asked still fill every row.
    (void)ParallelFor(rows_, threads, [&](int, std::size_t r) {
      std::complex<double>* y = y_.data() + r * B;
      for (std::size_t b = 0; b < B; ++b) y[b] = EdgeFactor(grid.ys[r] - bValues_[b], kernel_);
      for (std::size_t a = 0; a < A; ++a) {
        double re = 0.0, im = 0.0, w = 0.0;
        for (const Block& block : blocks_[a]) {
          const std::complex<double> yb = y[block.b];
          re = re + block.count * yb.real();
          im = im + block.count * yb.imag();
          w = w + block.count * (std::abs(yb.real()) + std::abs(yb.imag()));
        }
        zRe_[a * rows_ + r] = re;
        zIm_[a * rows_ + r] = im;
        w_[a * rows_ + r] = w;
      }
    });
  }

  std::string KernelName() const override { return "matrix"; }
  std::unique_ptr<ColumnSolver> MakeSolver() const override;

  struct Block {
    std::size_t b;
    double count;
  };
  struct Position {
    std::size_t a, b;
  };

  RectangleKernel kernel_;
  std::size_t rows_;
  std::vector<double> aValues_, bValues_;
  std::vector<Position> cellPositions_;  // in mask order
  std::vector<std::vector<Block>> blocks_;
  std::vector<std::complex<double>> y_;
  std::vector<double> zRe_, zIm_, w_;
  double boundFactor_ = 0, underflow_ = 0;
  int levels_ = 2;
  std::vector<Colour> colours_;
  std::optional<LevelRays> rays_;  // more than two levels
  bool weighted_ = false;
  std::vector<MaskCell> cells_;  // the frame's, weighed by the test hook where it is set
  ComplexField* field_ = nullptr;  // where every sample's sum goes, when asked for
};

class RectangleSolver final : public ColumnSolver {
 public:
  explicit RectangleSolver(const RectangleModel& model)
      : m_(model),
        x_(model.aValues_.size()),
        xRe_(model.aValues_.size()),
        xIm_(model.aValues_.size()),
        xAbs_(model.aValues_.size()),
        sum_(model.rows_),
        real_(model.rows_),
        mass_(model.rows_) {}

  std::int64_t SolveColumn(std::size_t column, double x, std::span<const double> ys, std::span<Colour> out) override {
    const std::size_t A = m_.aValues_.size(), rows = ys.size();
    for (std::size_t a = 0; a < A; ++a) {
      x_[a] = EdgeFactor(x - m_.aValues_[a], m_.kernel_);
      xRe_[a] = x_[a].real();
      xIm_[a] = x_[a].imag();
      xAbs_[a] = std::abs(xRe_[a]) + std::abs(xIm_[a]);
    }
    if (m_.weighted_ || m_.field_ != nullptr) {
      // The field of squares is the reference's own sum at every sample.
      const std::size_t columns = m_.field_ != nullptr ? static_cast<std::size_t>(m_.field_->columns) : 0;
      for (std::size_t r = 0; r < rows; ++r) {
        const std::complex<double> sum = ReferenceSum(r);
        if (m_.field_ != nullptr) m_.field_->values[r * columns + column] = sum;
        out[r] = m_.colours_[static_cast<std::size_t>(SumLevel(sum, m_.levels_))];
      }
      return static_cast<std::int64_t>(rows);
    }
    Accumulate(rows);
    std::int64_t recomputed = 0;
    for (std::size_t r = 0; r < rows; ++r) {
      const double bound = m_.boundFactor_ * mass_[r] + m_.underflow_;
      int level = -1;
      if (m_.rays_) {
        level = m_.rays_->Certify(real_[r], sum_[r], bound);
      } else if (std::abs(sum_[r]) > bound) {
        level = sum_[r] > 0.0 ? 1 : 0;
      }
      if (level >= 0) {
        out[r] = m_.colours_[static_cast<std::size_t>(level)];
      } else {
        out[r] = ReferenceColour(r);
        ++recomputed;
      }
    }
    return recomputed;
  }

 private:
  // The imaginary part of sum_a X_a Z_a and the mass sum_a |X_a|_1 W_a for every
  // row, the inner loop running over rows so that it vectorises.
  void Accumulate(std::size_t rows) {
    double* __restrict s = sum_.data();
    double* __restrict mass = mass_.data();
    std::fill(s, s + rows, 0.0);
    std::fill(mass, mass + rows, 0.0);
    for (std::size_t a = 0; a < xRe_.size(); ++a) {
      const double xr = xRe_[a], xi = xIm_[a], xa = xAbs_[a];
      const double* __restrict zr = m_.zRe_.data() + a * m_.rows_;
      const double* __restrict zi = m_.zIm_.data() + a * m_.rows_;
      const double* __restrict w = m_.w_.data() + a * m_.rows_;
      for (std::size_t r = 0; r < rows; ++r) {
        s[r] = (s[r] + xr * zi[r]) + xi * zr[r];
        mass[r] = mass[r] + xa * w[r];
      }
    }
    // Levels: the real part, sum_a (xr_a Re Z_a - xi_a Im Z_a), in its own
    // pass so that the binary loop above stays as it was.
    if (!m_.rays_) return;
    double* __restrict re = real_.data();
    std::fill(re, re + rows, 0.0);
    for (std::size_t a = 0; a < xRe_.size(); ++a) {
      const double xr = xRe_[a], xi = xIm_[a];
      const double* __restrict zr = m_.zRe_.data() + a * m_.rows_;
      const double* __restrict zi = m_.zIm_.data() + a * m_.rows_;
      for (std::size_t r = 0; r < rows; ++r) re[r] = (re[r] + xr * zr[r]) - xi * zi[r];
    }
  }

  Colour ReferenceColour(std::size_t r) const {
    return m_.colours_[static_cast<std::size_t>(SumLevel(ReferenceSum(r), m_.levels_))];
  }

  // The reference's sum in mask order, from the cached factors.
  std::complex<double> ReferenceSum(std::size_t r) const {
    const std::complex<double>* y = m_.y_.data() + r * m_.bValues_.size();
    std::complex<double> sum(0.0, 0.0);
    if (m_.weighted_) {
      for (std::size_t p = 0; p < m_.cellPositions_.size(); ++p) {
        const RectangleModel::Position& at = m_.cellPositions_[p];
        sum += WeightedTerm(x_[at.a] * y[at.b], m_.cells_[p]);
      }
    } else {
      for (const RectangleModel::Position& p : m_.cellPositions_) sum += x_[p.a] * y[p.b];
    }
    return sum;
  }

  // A weighted cell's term from its unit term: turned by its phase, then
  // scaled by its amplitude, each only where it is not 0 and 1.
  static std::complex<double> WeightedTerm(std::complex<double> term, const MaskCell& cell) {
    if (cell.phase != 0.0) term = term * std::exp(std::complex<double>(0.0, cell.phase));
    if (cell.amplitude != 1.0) term = cell.amplitude * term;
    return term;
  }

  const RectangleModel& m_;
  std::vector<std::complex<double>> x_;
  std::vector<double> xRe_, xIm_, xAbs_, sum_, real_, mass_;
};

std::unique_ptr<ColumnSolver> RectangleModel::MakeSolver() const { return std::make_unique<RectangleSolver>(*this); }

}  // namespace

RunSummary FastRectangles(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface,
                          ComplexField* field) {
  return RunParallelFrame(options, mask, surface, [&](const ColumnFrame& frame, int threads) {
    return std::make_unique<RectangleModel>(frame, threads, field);
  });
}

}  // namespace tessarine::detail

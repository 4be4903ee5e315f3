#include "synthesis/engine/separable_tier.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "synthesis/engine/certify.h"
#include "synthesis/engine/parallel_for.h"
#include "synthesis/engine/separable_product.h"
#include "synthesis/point_source.h"

namespace tessarine::detail {

// How the bound is made (u = 2^-53, gamma(m) = m u / (1 - m u); all |.| of a
// complex number are moduli, |z|_1 = |Re z| + |Im z| <= sqrt2 |z|).
//
// Let S_ref = fl(sum_p s_p) be the reference's imaginary part, s_p the C
// library's sin(theta_ref_p), and S* = sum_p sin(theta*_p) with the exact phase
// theta*_p = k sqrt(F^2 + u_p^2 + v_p^2) on the doubles k, F, xo, yo, x, y.
//
// (1) The reference against the exact phases.
//     theta_ref = fl(k fl(sqrt(fl(fl(fl(u~ u~) + fl(v~ v~)) + fl(F F))))) with
//     u~ = fl(xo - x) = u (1 + d): every quantity under the root is positive,
//     so the argument is D (1 + e), |e| <= (1 + u)^5 - 1 (one rounding of the
//     difference counted twice by the square, the square, the two additions);
//     the root halves that and adds one rounding, the product one more:
//     |theta_ref - theta*| <= ((1 + u)^4.5 - 1) theta* < 5 u theta_max, with
//     theta_max = |k| sqrt(F^2 + U^2 + V^2), U and V the largest |u_p|, |v_p|
//     at this sample (3.0 u theta was the worst a high-precision check saw).
//     sin is 1-Lipschitz, the library's sin errs by at most 2^-52 and the
//     reference's n - 1 additions by gamma(n - 1) sum |s_p| <= gamma(n) n, so
//       |S_ref - S*| <= n (5 u theta_max + 2^-52 + gamma(n)).
//
// (2) The split. With g(w) = sqrt(F^2 + w) - F (F = |focus| > 0),
//     theta* / k = F + g(u^2 + v^2) and phi(w) / k = g(w^2), so
//       theta* = k F + phi(u) + phi(v) - rho,
//       rho / k = g(u^2) + g(v^2) - g(u^2 + v^2)
//               = integral over [0, u^2] x [0, v^2] of -g''(s + t)
//               = integral of 1 / (4 (F^2 + s + t)^1.5)  in  [0, u^2 v^2 / (4 F^3)].
//     So |S* - S_A| <= sum_p |rho_p| <= n |k| U^2 V^2 / (4 F^3), where
//     S_A = Im[E T], E = e^{ikF}, T = sum_a X_a Z_a exactly.
//
// (3) The factors. phi~ = fl(fl(k w2) / fl(fl(sqrt(fl(F2 + w2))) + F)) with
//     w2 = fl(w~ w~), w~ = fl(a - x), F2 = fl(F F): the numerator carries
//     (1 + u)^4 (difference twice, square, product), the denominator (1 + u)^4
//     (F2, the sum, the root's half of both and its own rounding, the sum), the
//     quotient one more: |phi~ - phi| <= 10 u phi <= 10 u |k| W^2 / (2 F), W the
//     largest |w|. cos and sin of the library err by at most 2^-52 each, so a
//     factor is within e_X = 10 u |k| U^2 / (2 F) + sqrt2 2^-52 of e^{i phi},
//     and the row factors within e_Y, the same with V.
//     E = e^{i (ph + pl)}, k F = ph + pl exactly (a product and its fma
//     remainder, |pl| <= 2^-53 |ph|): E~ = (c - s pl, s + c pl) with the
//     library's c = cos ph, s = sin ph, which reduce their large argument
//     exactly. Each part errs by the library's 2^-52, 2^-52 |pl|, two
//     roundings, and 1 - cos pl <= pl^2 / 2, pl - sin pl <= |pl|^3 / 6, so
//     |E~ - E| <= e_E = 1.5 (2^-50 + pl^2).
//
// (4) The sums. Z~_a = fl(sum of the m_a row factors of column a), each part
//     within gamma(m_a - 1) of the sum of |parts| <= sqrt2 m_a (1 + e_Y), so
//     |Z~_a - Z_a| <= m_a (e_Y + sqrt2 gamma(m)) and |Z~_a| <= m_a (1 + small),
//     m the most points of one column. T~ sums, in each part, 2|A| rounded
//     products (A the object columns): |T~ - sum X~ Z~|_1 <= gamma(2|A|) sum
//     |X~_a|_1 |Z~_a|_1 <= 2 gamma(2|A|) n (1 + small). Then
//     |sum X~ Z~ - T| <= sum (|X~ - X| |Z~| + |Z~ - Z|) <= n (e_X + e_Y +
//     sqrt2 gamma(m)) (1 + small). S~ = fl(er T~i + ei T~r) errs by at most
//     gamma(2) sqrt2 |E~| |T~|, and |E~ T~ - E T| <= e_E |T~| + |T~ - T|.
//
// Together, per sample,
//   |S~ - S_ref| <= n [ |k| U^2 V^2 / (4 F^3) + 5 u theta_max + 2^-52 + gamma(n)
//                       + e_X + e_Y + e_E + sqrt2 gamma(m) + 2 gamma(2|A|)
//                       + 2 sqrt2 gamma(2) ] (1 + 2^-20).
// The "small" factors are products of terms each below 2^-21 (a sample whose
// e_X or e_Y is not gets no bound), so all of them together stay below the
// 2^-20 of the last factor. Every quantity of the bound is formed from
// rounded-up pieces (kUp), and sums are O(n), far from underflow; an allowance
// covers results near it all the same.

namespace {

constexpr double kU = kUnitRoundoff;
constexpr double kUp = kRoundUp;
constexpr double kLargestSmallError = 0x1p-21;
// The row factors' rows handed out at a time (MakeRowFactors).
constexpr std::size_t kRowsAPiece = 8;

double Phi(double w, double k, double focus, double focusSquared) {
  const double w2 = w * w;
  return (k * w2) / (std::sqrt(focusSquared + w2) + focus);
}

// The error of a factor e^{i phi(w)} for |w| <= largest, or infinity where
// it is too large for the bound's second-order terms to be negligible.
double FactorError(double largest, double k, double focus) {
  const double phiMax = std::abs(k) * largest * largest / (2.0 * focus) * kUp * kUp;
  const double error = (10.0 * kU * phiMax + kSqrt2 * 0x1p-52) * kUp;
  return error <= kLargestSmallError ? error : std::numeric_limits<double>::infinity();
}

}  // namespace

TierTestHooks& TierTesting() {
  static TierTestHooks hooks;
  return hooks;
}

double SeparableTier::LargestUsefulBound(PointSourceTier tier, std::size_t points) {
  return tier == PointSourceTier::kAuto ? 0.5 * std::sqrt(0.5 * static_cast<double>(points))
                                        : std::numeric_limits<double>::infinity();
}

std::unique_ptr<SeparableTier> SeparableTier::Prepare(const SynthesisParameters& parameters,
                                                      const DerivedConstants& constants,
                                                      const std::vector<MaskCell>& points, const FrameGrid& grid,
                                                      int threads, double largestUsefulBound) {
  std::unique_ptr<SeparableTier> tier = Measure(parameters, constants, points, grid);
  if (tier == nullptr || !(tier->largestBound_ <= largestUsefulBound)) return nullptr;
  if (!tier->MakeRowFactors(grid, threads)) return nullptr;
  return tier;
}

std::unique_ptr<SeparableTier> SeparableTier::Measure(const SynthesisParameters& parameters,
                                                      const DerivedConstants& constants,
                                                      const std::vector<MaskCell>& points, const FrameGrid& grid) {
  const double k = constants.waveNumber;
  const double focus = std::abs(parameters.focus);
  const double sizePixels = parameters.sizePixels;
  if (points.empty() || !std::isfinite(k) || !(focus > 0.0) || !std::isfinite(focus)) return nullptr;

  std::unique_ptr<SeparableTier> tier(new SeparableTier);
  tier->waveNumber_ = k;
  tier->focus_ = focus;
  tier->focusSquared_ = FocusSquared(focus);
  tier->rows_ = grid.ys.size();
  tier->points_ = points.size();

  // The object's columns (points come in column order) and its distinct rows,
  // at the positions the reference forms.
  std::vector<std::size_t>& columnStart = tier->columnStart_;
  std::vector<std::int32_t> rowsOfObject;
  for (std::size_t p = 0; p < points.size(); ++p) {
    if (p == 0 || points[p].i != points[p - 1].i) {
      columnStart.push_back(p);
      tier->columnPositions_.push_back(PointSourcePosition(points[p].i, sizePixels));
    }
    rowsOfObject.push_back(points[p].j);
  }
  columnStart.push_back(points.size());
  std::sort(rowsOfObject.begin(), rowsOfObject.end());
  rowsOfObject.erase(std::unique(rowsOfObject.begin(), rowsOfObject.end()), rowsOfObject.end());
  for (std::int32_t j : rowsOfObject) tier->rowPositions_.push_back(PointSourcePosition(j, sizePixels));
  tier->rowIndex_.resize(points.size());
  for (std::size_t p = 0; p < points.size(); ++p) {
    tier->rowIndex_[p] = static_cast<std::size_t>(
        std::lower_bound(rowsOfObject.begin(), rowsOfObject.end(), points[p].j) - rowsOfObject.begin());
  }
  const std::size_t columns = tier->columnPositions_.size();
  if (columns > kMaxRowFactors / std::max<std::size_t>(tier->rows_, 1)) return nullptr;

  const auto [low, high] = std::minmax_element(tier->columnPositions_.begin(), tier->columnPositions_.end());
  tier->columnLow_ = *low;
  tier->columnHigh_ = *high;
  tier->rowLow_ = tier->rowPositions_.front();
  tier->rowHigh_ = tier->rowPositions_.back();
  const double rowLow = tier->rowLow_, rowHigh = tier->rowHigh_;
  std::size_t mostInAColumn = 0;
  for (std::size_t a = 0; a < columns; ++a)
    mostInAColumn = std::max(mostInAColumn, columnStart[a + 1] - columnStart[a]);

  // e^{ikF} from k F = ph + pl exactly.
  const double ph = k * focus;
  const double pl = std::fma(k, focus, -ph);
  const double s = std::sin(ph), c = std::cos(ph);
  tier->er_ = c - s * pl;
  tier->ei_ = s + c * pl;
  const double errorE = 1.5 * (0x1p-50 + pl * pl);

  const double n = static_cast<double>(points.size());
  tier->perPointConstant_ = (0x1p-52 + Gamma(n) + errorE + kSqrt2 * Gamma(static_cast<double>(mostInAColumn)) +
                             2.0 * Gamma(2.0 * static_cast<double>(columns)) + 2.0 * kSqrt2 * Gamma(2.0)) *
      kUp;
  tier->rhoFactor_ = std::abs(k) / (4.0 * focus * focus * focus) * kUp * kUp * kUp;
  const TierTestHooks& hooks = TierTesting();
  tier->phaseError_ = hooks.separablePhaseError;
  tier->boundScale_ = hooks.separableBoundScale;
  tier->sampleScale_ = n * (1.0 + 0x1p-20) * tier->boundScale_;
  tier->underflow_ = UnderflowAllowance(16.0 * n);

  // The largest bound over the grid: at its corners U and V are largest.
  double largestU = 0.0, largestV = 0.0;
  if (!grid.xs.empty()) {
    largestU = std::max(Farthest(grid.xs.front(), tier->columnLow_, tier->columnHigh_),
                        Farthest(grid.xs.back(), tier->columnLow_, tier->columnHigh_));
  }
  if (!grid.ys.empty()) {
    largestV = std::max(Farthest(grid.ys.front(), rowLow, rowHigh), Farthest(grid.ys.back(), rowLow, rowHigh));
  }
  const double u2 = largestU * largestU * kUp, v2 = largestV * largestV * kUp;
  const double theta = std::abs(k) * std::sqrt(tier->focusSquared_ + u2 + v2) * kUp;
  tier->largestBound_ = n *
      (tier->rhoFactor_ * u2 * v2 + 5.0 * kU * theta + FactorError(largestU, k, focus) +
       FactorError(largestV, k, focus) + tier->perPointConstant_) *
      (1.0 + 0x1p-20) * tier->boundScale_;
  return tier;
}

bool SeparableTier::MakeRowFactors(const FrameGrid& grid, int threads) {
  // The row factors, row by row on the workers; each worker keeps its own
  // factors of the object's distinct rows.
  const std::size_t rows = rows_, columns = columnPositions_.size();
  try {
    zr_.assign(columns * rows, 0.0);
    zi_.assign(columns * rows, 0.0);
  } catch (const std::bad_alloc&) {
    return false;  // the exact phase needs none of this memory: the run goes on without the tier
  }
  rowV2_.resize(rows);
  rowError_.resize(rows);
  // Rows in pieces of kRowsAPiece, so that neighbouring rows' factors, which
  // share cache lines (column-major), are mostly written by one worker: row
  // by row, the example's factors took 0.28 ms on eight workers against 0.72
  // on one, the workers fighting over the lines; in pieces, 0.07 ms.
  const std::size_t pieces = (rows + kRowsAPiece - 1) / kRowsAPiece;
  const int workers = WorkerCount(pieces, threads);
  std::vector<std::vector<double>> factorRe(static_cast<std::size_t>(workers),
                                            std::vector<double>(rowPositions_.size()));
  std::vector<std::vector<double>> factorIm(static_cast<std::size_t>(workers),
                                            std::vector<double>(rowPositions_.size()));
  const double k = waveNumber_, focus = focus_;
  ParallelFor(pieces, workers, [&](int worker, std::size_t piece) {
    std::vector<double>& re = factorRe[static_cast<std::size_t>(worker)];
    std::vector<double>& im = factorIm[static_cast<std::size_t>(worker)];
    for (std::size_t r = piece * kRowsAPiece; r < std::min(rows, (piece + 1) * kRowsAPiece); ++r) {
      const double y = grid.ys[r];
      for (std::size_t b = 0; b < rowPositions_.size(); ++b) {
        const double phi = Phi(rowPositions_[b] - y, k, focus, focusSquared_);
        re[b] = std::cos(phi);
        im[b] = std::sin(phi);
      }
      for (std::size_t a = 0; a < columns; ++a) {
        double zr = 0.0, zi = 0.0;
        for (std::size_t p = columnStart_[a]; p < columnStart_[a + 1]; ++p) {
          zr += re[rowIndex_[p]];
          zi += im[rowIndex_[p]];
        }
        zr_[a * rows + r] = zr;
        zi_[a * rows + r] = zi;
      }
      const RowPart part = RowPartAt(y);
      rowV2_[r] = part.v2;
      rowError_[r] = part.error;
    }
  });
  // Only the factors are needed from here on.
  std::vector<std::size_t>().swap(rowIndex_);
  return true;
}

SeparableTier::ColumnPart SeparableTier::ColumnPartAt(double x) const {
  const double u = Farthest(x, columnLow_, columnHigh_);
  return {u * u * kUp, FactorError(u, waveNumber_, focus_) + perPointConstant_};
}

SeparableTier::RowPart SeparableTier::RowPartAt(double y) const {
  const double v = Farthest(y, rowLow_, rowHigh_);
  return {v * v * kUp, FactorError(v, waveNumber_, focus_)};
}

double SeparableTier::SampleBound(const ColumnPart& column, const RowPart& row) const {
  const double theta = std::abs(waveNumber_) * std::sqrt(focusSquared_ + column.u2 + row.v2) * kUp;
  return (rhoFactor_ * column.u2 * row.v2 + 5.0 * kU * theta + column.error + row.error) * sampleScale_ + underflow_;
}

SeparableTier::Scratch SeparableTier::MakeScratch() const {
  Scratch scratch;
  scratch.xr.resize(columnPositions_.size());
  scratch.xi.resize(columnPositions_.size());
  scratch.tr.resize(rows_);
  scratch.ti.resize(rows_);
  return scratch;
}

void SeparableTier::SumColumn(double x, Scratch& scratch, std::span<double> sums, std::span<double> bounds) const {
  const std::size_t columns = columnPositions_.size();
  for (std::size_t a = 0; a < columns; ++a) {
    const double phi = Phi(columnPositions_[a] - x, waveNumber_, focus_, focusSquared_) + phaseError_;
    scratch.xr[a] = std::cos(phi);
    scratch.xi[a] = std::sin(phi);
  }
  AccumulateSeparableProduct(scratch.xr.data(), scratch.xi.data(), zr_.data(), zi_.data(), columns, rows_,
                             scratch.tr.data(), scratch.ti.data());

  const ColumnPart column = ColumnPartAt(x);
  for (std::size_t r = 0; r < rows_; ++r) {
    sums[r] = er_ * scratch.ti[r] + ei_ * scratch.tr[r];
    bounds[r] = SampleBound(column, RowPart{rowV2_[r], rowError_[r]});
  }
}

}  // namespace tessarine::detail

#include "synthesis/engine/tile_tier.h"

#include <algorithm>
#include <cmath>

#include "synthesis/engine/certify.h"
#include "synthesis/engine/tier_test_hooks.h"
#include "synthesis/engine/tile_product.h"
#include "synthesis/point_source.h"

namespace tessarine::detail {

// How the bound is made (u = 2^-53, gamma(m) = m u / (1 - m u), e_k the
// kernel's sine error; all |.| of complex numbers are moduli).
//
// Theta_p(x, y) is the phase as the reference rounds it, theta*_p(x, y) the
// exact one on the same doubles. For a sample (x, y) of a tile with centre
// (xc, yc) the tier sums, per point, e^{i psi} with
//   psi = Theta(x, yc) + Theta(xc, y) - Theta(xc, yc).
//
// (1) The split. theta*(x, y) - theta*(x, yc) - theta*(xc, y) + theta*(xc, yc)
//     is the integral over the rectangle between (xc, yc) and (x, y) of
//     k d_xy, and with d = sqrt(F^2 + u^2 + v^2), u = xo - x, v = yo - y,
//     d_xy = -u v / d^3. Over the whole tile |u v| / d^3 <= M_p =
//     max|u| max|v| / (F^2 + min u^2 + min v^2)^1.5 (the extremes of u and v
//     over the tile's columns and rows; a minimum is 0 where the tile spans the
//     point). So |theta*(x, y) - (the three exact phases)| <=
//     |k| M_p |x - xc| |y - yc|, summed over the points: R |x - xc| |y - yc|
//     with R = |k| sum_p M_p, formed once per tile.
// (2) Rounding of the phases. Each Theta is within 5 u theta_max of its
//     theta* (separable_tier.cpp, (1)), theta_max = |k| sqrt(F^2 + U^2 + V^2)
//     with U, V the largest |u|, |v| over the tile and the points: three of
//     them in psi. With the reference's own phase and its sine and sum,
//       |S_ref - sum sin psi| <= R |x - xc| |y - yc| + n (20 u theta_max
//                                 + 2^-52 + gamma(n)).
// (3) The factors. sin Theta comes from the kernel's sine (e_k); cos Theta is
//     the kernel's sine of fl(Theta + pi/2), off by at most e_k plus the
//     rounding of the sum, 2^-53 (theta_max + 2), plus pi/2's own, below 2^-53:
//     each factor is within e_f = sqrt2 (e_k + 2^-53 (theta_max + 4)) of its
//     phasor. B = P conj(C) from two such factors, its parts formed with one
//     product rounding each and one of their sum: within
//     e_B = 2 e_f + 2 sqrt2 gamma(2) (and products of small terms).
// (4) The product. Every sum is S~ = fl(sum over 2n products), in any order:
//     within gamma(2n) sum_p (|Re A Im B| + |Im A Re B|) <= gamma(2n) n (1 +
//     small) of sum_p Im(A~ B~), which is within n (e_f + e_B) (1 + small) of
//     sum_p sin psi.
// Together, per sample, with rank 1,
//   |S~ - S_ref| <= [R |x - xc| |y - yc| + n (20 u theta_max + 2^-52 + gamma(n)
//                    + e_f + e_B + gamma(2n))] (1 + 2^-20),
// the last factor covering every product of small terms while e_f <= 2^-21,
// which the tile checks. The pieces are formed rounded up (kUp), the sum of
// the M_p with gamma(n) more. Nothing in it asks the tile to be kSide wide or
// full: the extremes, theta_max and the centre are those of whatever
// rectangle of samples is summed, so the bound holds for any rectangle of at
// most kSide x kSide, which is how Certify sums the rectangle that holds a
// tile's pending samples, and kSmallSide tiles.
//
// The real parts, for phase levels: S~_re = fl(sum over 2n products) of
// Re(A~ B~) = Re A Re B - Im A Im B (the negation exact). Steps (1) and (2)
// hold for cos as for sin (|cos a - cos b| <= |a - b|, the library's cos
// within 2^-52), (3) bounds the same factors, and (4) the same 2n products of
// the same magnitudes: the rank-1 bound below bounds |S~_re - Re S_ref| too.
// At rank 2, cos(psi + eps) is taken as cos psi - eps sin psi, so
// S~_re = S1_re - dx dy S2_im with S2_im = sum_p g_p Im(A B), a third product
// of the same shape; (5) is unchanged, (6) holds for cos as for sin
// (|cos(a + e) - cos a + e sin a| <= e^2 / 2 + |e|^3 / 6), and (7) counts the
// same roundings: the rank-2 bound bounds the real part too.
//
// Weighted points, term a_p e^{i (theta_p + phi_p)}: B_p is turned by the
// weight W_p = (a cos phi, a sin phi), the library's cos and sin times a,
// within a_p e_w = a_p sqrt2 (2^-52 + 2 u) of a_p e^{i phi_p}, one more
// complex product (within a_p 2 sqrt2 gamma(2)). Each point's share of every
// piece above is scaled by |a_p|: the split's M_p (so R = |k| sum |a_p| M_p,
// and likewise P1, P2 and Q at rank 2), and the per-point constants, n
// becoming A = sum |a_p|; the reference's own term adds the rounding of
// theta + phi, u (theta_max + max |phi|), and that of its product by a, u.
// So the bounds below hold with n -> A in their constant, and the extra
// A (u (theta_max + max |phi| + 1) + e_w + 2 sqrt2 gamma(2)); gamma(n) and
// gamma(2n), the summations' factors, keep the count. Products of small
// terms stay within the factor 1 + 2^-20.
//
// Rank 2 adds to psi the mixed term at the centre, eps = g dx dy with
// g = k d_xy(xc, yc) = -k u_c v_c / d_c^3, dx = x - xc, dy = y - yc, as
//   S~ = S1 + dx dy S2,  S2 = sum_p g_p Re(A B)  (a second product),
// so that sin(psi + eps) is taken as sin psi + eps cos psi.
// (5) The split's residual is now the integral of k (d_xy(s, t) - d_xy(xc, yc))
//     over the rectangle. With f = u v / d^3, df/dx = (v / d^3)(3 u^2 / d^2 - 1),
//     so |d_xxy| <= 2 |v| / d^3 and |d_xyy| <= 2 |u| / d^3; going from the
//     centre along x and then along y,
//       |d_xy(s, t) - d_xy(xc, yc)| <= 2 (V_p |s - xc| + U_p |t - yc|) / d_min^3,
//     whose integral is (V_p dx^2 |dy| + U_p |dx| dy^2) / d_min^3 per point:
//     P1 dx^2 |dy| + P2 |dx| dy^2 with P1 = |k| sum V_p / d_min^3 and
//     P2 = |k| sum U_p / d_min^3.
// (6) The linearisation: |sin(a + e) - sin a - e cos a| <= e^2 / 2 + |e|^3 / 6,
//     and |g_p| <= |k| M_p, so the sum is at most (dx dy)^2 Q / 2 (1 + G |dx dy| / 3)
//     with Q = sum (k M_p)^2, G = max |k| M_p.
// (7) The second product: g_p is formed within 10 u of itself, g A within one
//     rounding a part, and S2 with gamma(2n) of its mass; with the factors'
//     errors, |dx dy S2~ - sum eps_p cos psi_p| <= |dx dy| R (gamma(2n) + e_f +
//     e_B + 16 u), R >= sum |g_p| as above (three more roundings: dx dy, its
//     product with S2, and the final sum, which also errs by u |S1| <= u n (1 +
//     small)).
// Together, per sample, with rank 2,
//   |S~ - S_ref| <= [P1 dx^2 |dy| + P2 |dx| dy^2 + (dx dy)^2 Q / 2 (1 + G |dx dy| / 3)
//                    + |dx dy| R (gamma(2n) + e_f + e_B + 16 u) + u n
//                    + n (20 u theta_max + 2^-52 + gamma(n) + e_f + e_B + gamma(2n))] (1 + 2^-20).

namespace {

constexpr double kU = kUnitRoundoff;
constexpr double kUp = kRoundUp;
constexpr double kDown = kRoundDown;
constexpr double kHalfPi = 1.5707963267948966;

// The interval [lo, hi] of (position - coordinate) over the coordinates in
// [low, high]: its largest magnitude, rounded up, and its smallest, rounded
// down (0 where it holds 0).
struct Extremes {
  double largest, smallest;
};
// What the tile product over w x h samples is predicted to cost, in samples
// of the exact phase (a phase and a sine per point and sample): per point, a
// phase, two sines and the turn of B for each column, each row and the
// centre, about 2.4 samples' worth, and 4 operations per sample in a loop
// that runs at twice the exact phase's rate of operations, about 0.07 of a
// sample (measured on W3 at one thread: 64 x 64 tiles cost 585 samples of
// the exact phase a point, the product's loop alone 276 of them).
double TileCost(std::size_t width, std::size_t height) {
  return 2.4 * static_cast<double>(width + height + 1) + 0.07 * static_cast<double>(width * height);
}

Extremes Offsets(double position, double low, double high) {
  const double a = position - high, b = position - low;
  const double largest = Farthest(position, low, high);
  const double smallest = (a <= 0.0 && b >= 0.0) ? 0.0 : std::min(std::abs(a), std::abs(b)) * kDown;
  return {largest, smallest};
}

}  // namespace

bool TileTier::ProductPays(std::size_t width, std::size_t height, double pending) {
  return TileCost(width, height) < pending;
}

TileTier::Units TileTier::ChooseUnits(std::size_t columns, std::size_t rows, std::size_t workers, bool tiles,
                                      bool wholeColumns) {
  const std::size_t wanted = 4 * std::max<std::size_t>(workers, 1);
  const auto count = [](std::size_t length, std::size_t part) { return (length + part - 1) / part; };
  Units units;
  if (tiles && !wholeColumns) {
    constexpr std::size_t kShapes[][2] = {{64, 64}, {64, 32}, {32, 32}, {32, 16}, {16, 16}};
    static_assert(kShapes[0][0] == kSide && kShapes[0][1] == kSide);
    for (const auto& shape : kShapes) {
      units = {shape[0], shape[1]};
      if (count(columns, units.columns) * count(rows, units.rows) >= wanted) break;
    }
  } else if (tiles || (wholeColumns && columns >= 8 * wanted)) {
    units.columns = std::clamp<std::size_t>(columns / wanted / 8 * 8, 8, kSide);
  }
  return units;
}

std::unique_ptr<TileTier> TileTier::Prepare(const SynthesisParameters& parameters, const DerivedConstants& constants,
                                            const std::vector<MaskCell>& points, const SineSumKernel& kernel) {
  const double k = constants.waveNumber;
  const double focus = parameters.focus;
  const double sizePixels = parameters.sizePixels;
  if (points.size() < kLeastPoints || !std::isfinite(k) || !std::isfinite(focus)) return nullptr;
  std::unique_ptr<TileTier> tier(new TileTier);
  tier->kernel_ = &kernel;
  tier->waveNumber_ = k;
  tier->focusSquared_ = FocusSquared(focus);
  for (const MaskCell& cell : points) {
    tier->xo_.push_back(PointSourcePosition(cell.i, sizePixels));
    tier->yo_.push_back(PointSourcePosition(cell.j, sizePixels));
    if (!std::isfinite(tier->xo_.back()) || !std::isfinite(tier->yo_.back())) return nullptr;
  }
  if (!UnitWeights(points)) {
    for (const MaskCell& cell : points) {
      if (!std::isfinite(cell.amplitude) || !std::isfinite(cell.phase)) return nullptr;
      tier->weight_.push_back(std::abs(cell.amplitude));
      tier->wr_.push_back(cell.amplitude * std::cos(cell.phase));
      tier->wi_.push_back(cell.amplitude * std::sin(cell.phase));
      tier->largestPhase_ = std::max(tier->largestPhase_, std::abs(cell.phase));
    }
  }
  const TierTestHooks& hooks = TierTesting();
  tier->scale_ = hooks.tileBoundScale;
  tier->phaseError_ = hooks.tilePhaseError;
  tier->rank_ = hooks.tileRank;
  return tier;
}

TileTier::Scratch TileTier::MakeScratch() const {
  constexpr std::size_t kLong = kSide * kChunk, kTile = kSide * kSide;
  const std::size_t lengths[] = {kLong, kLong,  kLong, kLong, kLong, kLong, kLong, kChunk, kChunk, kTile, kLong,
                                 kLong, kChunk, kTile, kTile, kTile, kLong, kTile, kLong,  kTile,  kTile};
  std::size_t total = 0;
  for (const std::size_t length : lengths) total += length;
  Scratch s;
  s.memory = ScratchBlock(total);
  std::span<double>* const parts[] = {
      &s.theta,    &s.sines,         &s.cosines, &s.ar, &s.ai,        &s.br,   &s.bi,     &s.cr,        &s.ci,
      &s.products, &s.ar2,           &s.ai2,     &s.g,  &s.products2, &s.sums, &s.bounds, &s.aiNegated, &s.realProducts,
      &s.gai,      &s.realProducts2, &s.reals};
  static_assert(sizeof(parts) / sizeof(parts[0]) == sizeof(lengths) / sizeof(lengths[0]));
  std::size_t at = 0;
  for (std::size_t i = 0; i < sizeof(parts) / sizeof(parts[0]); ++i) {
    *parts[i] = std::span<double>(s.memory.get() + at, lengths[i]);
    at += lengths[i];
  }
  return s;
}

void TileTier::Phases(double x, double y, std::size_t first, std::size_t count, double* out) const {
  kernel_->phases(xo_.data() + first, yo_.data() + first, count, x, y, focusSquared_, waveNumber_, out);
}

double TileTier::TileBound::RankTwo(double dx, double dy) const {
  const double area = dx * dy;
  return p1 * dx * dx * dy + p2 * dx * dy * dy + area * area * q * 0.5 * (1.0 + g * area / 3.0) +
      area * r * rankTwoFactor + kU * points;
}

double TileTier::TileBound::At(double sx, double sy) const {
  const double dx = std::abs(sx) * kUp, dy = std::abs(sy) * kUp;
  if (rank == 2) return (RankTwo(dx, dy) + constant) * scale + underflow;
  return (r * dx * dy + constant) * scale + underflow;
}

TileTier::TileBound TileTier::BoundOf(std::span<const double> xs, std::span<const double> ys, bool forced,
                                      int forcedRank, double usefulScale) const {
  TileBound b;
  const std::size_t width = xs.size(), height = ys.size(), n = xo_.size();
  if (width == 0 || height == 0) return b;
  const auto [xLow, xHigh] = std::minmax_element(xs.begin(), xs.end());
  const auto [yLow, yHigh] = std::minmax_element(ys.begin(), ys.end());
  b.xc = xs[width / 2];
  b.yc = ys[height / 2];

  // The tile's geometry first: the sums the bounds are made of, the largest
  // offsets, and whether to go on, and with which rank.
  const bool weighted = !weight_.empty();
  double mass = 0.0, massV = 0.0, massU = 0.0, squares = 0.0, largestM = 0.0, largestU = 0.0, largestV = 0.0;
  double amplitudes = 0.0, amplitudeSquares = 0.0;
  for (std::size_t p = 0; p < n; ++p) {
    const Extremes u = Offsets(xo_[p], *xLow, *xHigh), v = Offsets(yo_[p], *yLow, *yHigh);
    const double d2 = (focusSquared_ * kDown + u.smallest * u.smallest + v.smallest * v.smallest) * kDown;
    const double cube = d2 * std::sqrt(d2) * kDown;  // at most d_min^3
    const double m = u.largest * v.largest / cube * kUp;
    if (weighted) {
      const double a = weight_[p];
      mass += a * m * kUp;
      massV += a * (v.largest / cube * kUp) * kUp;
      massU += a * (u.largest / cube * kUp) * kUp;
      squares += a * (m * m * kUp) * kUp;
      amplitudes += a;
      amplitudeSquares += a * a;
    } else {
      mass += m;
      massV += v.largest / cube * kUp;
      massU += u.largest / cube * kUp;
      squares += m * m * kUp;
    }
    largestM = std::max(largestM, m);
    largestU = std::max(largestU, u.largest);
    largestV = std::max(largestV, v.largest);
  }
  const double nn = static_cast<double>(n);
  // A, rounded up; n itself for unit weights.
  const double na = weighted ? amplitudes * (1.0 + 2.0 * Gamma(nn)) * kUp : nn;
  const double k = std::abs(waveNumber_);
  const double upward = (1.0 + 2.0 * Gamma(nn)) * kUp;  // a sum of n positive terms, rounded, made an upper bound
  b.r = k * mass * upward;
  b.p1 = k * massV * upward;
  b.p2 = k * massU * upward;
  b.q = k * k * squares * upward * kUp;
  b.g = k * largestM * kUp;
  const double thetaMax = k * std::sqrt(focusSquared_ + largestU * largestU + largestV * largestV) * kUp * kUp;
  if (!(thetaMax <= 0.5 * kFastSineLimit)) return b;
  const double errorF = kSqrt2 * (kernel_->sineError + kU * (thetaMax + 4.0)) * kUp;
  if (!(errorF <= 0x1p-21)) return b;
  const double errorB = 2.0 * errorF + 2.0 * kSqrt2 * Gamma(2.0);
  // Weighted points: every per-point piece scales with |a_p| (n becomes A),
  // with the rounding of theta + phi, the product by a and W's own error.
  const double weighting = weighted
      ? kU * (thetaMax + largestPhase_ + 1.0) + kSqrt2 * (0x1p-52 + 2.0 * kU) + 2.0 * kSqrt2 * Gamma(2.0)
      : 0.0;
  b.points = na;
  b.constant = na * (20.0 * kU * thetaMax + 0x1p-52 + Gamma(nn) + errorF + errorB + Gamma(2.0 * nn) + weighting) * kUp;
  b.rankTwoFactor = Gamma(2.0 * nn) + errorF + errorB + 16.0 * kU;
  b.scale = (1.0 + 0x1p-20) * scale_;
  b.underflow = UnderflowAllowance(8.0 * nn);
  // Half-way to the tile's edges, where a typical sample lies: rank 1 where
  // its bound there is small, else rank 2 where that one's is; forced, the
  // smaller of the two.
  const double hx = 0.25 * (*xHigh - *xLow), hy = 0.25 * (*yHigh - *yLow);
  const double typicalOne = (b.r * hx * hy + b.constant) * (1.0 + 0x1p-20) * scale_;
  const double typicalTwo = (b.RankTwo(hx, hy) + b.constant) * (1.0 + 0x1p-20) * scale_;
  const double useful = 0.5 * std::sqrt(0.5 * (weighted ? amplitudeSquares : nn)) * usefulScale;
  int rank = forcedRank != 0 ? forcedRank : rank_;
  if (rank == 0) {
    if (typicalOne <= useful) {
      rank = 1;
    } else if (typicalTwo <= useful || forced) {
      rank = typicalTwo < typicalOne ? 2 : 1;
    } else {
      return b;
    }
  }
  b.rank = rank;
  b.taken = true;
  return b;
}

bool TileTier::SumTile(std::span<const double> xs, std::span<const double> ys, Scratch& s, std::span<double> sums,
                       std::span<double> bounds, bool forced, int forcedRank, std::span<double> realSums,
                       double usefulScale) const {
  const std::size_t width = xs.size(), height = ys.size(), n = xo_.size();
  if (width == 0 || height == 0) return true;
  const TileBound bound = BoundOf(xs, ys, forced, forcedRank, usefulScale);
  if (!bound.taken) return false;
  const bool weighted = !weight_.empty();
  const bool real = !realSums.empty();
  const int rank = bound.rank;
  const double xc = bound.xc, yc = bound.yc;

  std::fill(s.products.begin(), s.products.begin() + static_cast<std::ptrdiff_t>(width * height), 0.0);
  if (rank == 2) std::fill(s.products2.begin(), s.products2.begin() + static_cast<std::ptrdiff_t>(width * height), 0.0);
  if (real) {
    std::fill(s.realProducts.begin(), s.realProducts.begin() + static_cast<std::ptrdiff_t>(width * height), 0.0);
    if (rank == 2) {
      std::fill(s.realProducts2.begin(), s.realProducts2.begin() + static_cast<std::ptrdiff_t>(width * height), 0.0);
    }
  }
  for (std::size_t first = 0; first < n; first += kChunk) {
    const std::size_t m = std::min(kChunk, n - first);
    // C: the centre's phasors.
    Phases(xc, yc, first, m, s.theta.data());
    kernel_->sines(s.theta.data(), s.ci.data(), m);
    for (std::size_t i = 0; i < m; ++i) s.theta[i] = s.theta[i] + kHalfPi;
    kernel_->sines(s.theta.data(), s.cr.data(), m);
    // A: per column, at the centre row.
    for (std::size_t c = 0; c < width; ++c) Phases(xs[c], yc, first, m, s.theta.data() + c * m);
    if (phaseError_ != 0.0) {
      for (std::size_t i = 0; i < width * m; ++i) s.theta[i] = s.theta[i] + phaseError_;
    }
    kernel_->sines(s.theta.data(), s.ai.data(), width * m);
    for (std::size_t i = 0; i < width * m; ++i) s.theta[i] = s.theta[i] + kHalfPi;
    kernel_->sines(s.theta.data(), s.ar.data(), width * m);
    // B: per row, at the centre column, turned back by the centre's phase.
    for (std::size_t row = 0; row < height; ++row) Phases(xc, ys[row], first, m, s.theta.data() + row * m);
    kernel_->sines(s.theta.data(), s.sines.data(), height * m);
    for (std::size_t i = 0; i < height * m; ++i) s.theta[i] = s.theta[i] + kHalfPi;
    kernel_->sines(s.theta.data(), s.cosines.data(), height * m);
    // Turned from rows of points to points of rows, eight rows at a time so
    // that both sides stay in cache.
    for (std::size_t r0 = 0; r0 < height; r0 += 8) {
      const std::size_t r1 = std::min(height, r0 + 8);
      for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t row = r0; row < r1; ++row) {
          const double pr = s.cosines[row * m + i], pi = s.sines[row * m + i];
          const double br = pr * s.cr[i] + pi * s.ci[i], bi = pi * s.cr[i] - pr * s.ci[i];
          if (weighted) {
            // Turned by the point's weight.
            const double wr = wr_[first + i], wi = wi_[first + i];
            s.br[i * height + row] = wr * br - wi * bi;
            s.bi[i * height + row] = wr * bi + wi * br;
          } else {
            s.br[i * height + row] = br;
            s.bi[i * height + row] = bi;
          }
        }
      }
    }
    AccumulateTileProduct(s.ar.data(), s.ai.data(), m, s.br.data(), s.bi.data(), width, m, height, s.products.data());
    if (real) {
      // Re A Re B + (-Im A) Im B: the same loop with B's parts swapped.
      for (std::size_t i = 0; i < width * m; ++i) s.aiNegated[i] = -s.ai[i];
      AccumulateTileProduct(s.ar.data(), s.aiNegated.data(), m, s.bi.data(), s.br.data(), width, m, height,
                            s.realProducts.data());
    }
    if (rank == 2) {
      // g_p A_p, and the product sum_p (g Re A Re B - g Im A Im B) = Re(g A B).
      for (std::size_t i = 0; i < m; ++i) {
        const double u = xo_[first + i] - xc, v = yo_[first + i] - yc;
        const double d2 = u * u + v * v + focusSquared_;
        s.g[i] = -(waveNumber_ * u * v) / (d2 * std::sqrt(d2));
      }
      for (std::size_t c = 0; c < width; ++c) {
        for (std::size_t i = 0; i < m; ++i) {
          s.ar2[c * m + i] = s.g[i] * s.ar[c * m + i];
          s.ai2[c * m + i] = -(s.g[i] * s.ai[c * m + i]);
        }
      }
      AccumulateTileProduct(s.ar2.data(), s.ai2.data(), m, s.bi.data(), s.br.data(), width, m, height,
                            s.products2.data());
      if (real) {
        // sum_p (g Re A Im B + g Im A Re B) = Im(g A B).
        for (std::size_t i = 0; i < width * m; ++i) s.gai[i] = -s.ai2[i];
        AccumulateTileProduct(s.ar2.data(), s.gai.data(), m, s.br.data(), s.bi.data(), width, m, height,
                              s.realProducts2.data());
      }
    }
  }

  for (std::size_t c = 0; c < width; ++c) {
    const double sx = xs[c] - xc;
    for (std::size_t row = 0; row < height; ++row) {
      const double sy = ys[row] - yc;
      const std::size_t at = c * height + row;
      if (rank == 2) {
        sums[at] = s.products[at] + (sx * sy) * s.products2[at];
        if (real) realSums[at] = s.realProducts[at] - (sx * sy) * s.realProducts2[at];
      } else {
        sums[at] = s.products[at];
        if (real) realSums[at] = s.realProducts[at];
      }
      bounds[at] = bound.At(sx, sy);
    }
  }
  return true;
}

std::int64_t TileTier::Certify(std::span<const double> xs, std::span<const double> ys, std::span<char> pending,
                               std::span<Colour> out, Scratch& scratch, bool forced, const Decide& decide,
                               const std::atomic<bool>* cancel) const {
  std::int64_t certified = 0;
  for (std::size_t c0 = 0; c0 < xs.size(); c0 += kSide) {
    for (std::size_t r0 = 0; r0 < ys.size(); r0 += kSide) {
      if (CancelRequested(cancel)) return certified;
      certified += CertifyRectangle(xs, ys, pending, out, scratch, forced, decide, c0, std::min(xs.size(), c0 + kSide),
                                    r0, std::min(ys.size(), r0 + kSide), true);
    }
  }
  return certified;
}

std::int64_t TileTier::CertifyRectangle(std::span<const double> xs, std::span<const double> ys, std::span<char> pending,
                                        std::span<Colour> out, Scratch& s, bool forced, const Decide& decide,
                                        std::size_t c0, std::size_t c1, std::size_t r0, std::size_t r1,
                                        bool split) const {
  const std::size_t rows = ys.size();
  // The pending samples, and the rectangle that holds them: a tile's bound
  // holds for any rectangle of the grid, and a smaller one costs less.
  std::size_t left = 0, cLow = c1, cHigh = c0, rLow = r1, rHigh = r0;
  for (std::size_t c = c0; c < c1; ++c) {
    for (std::size_t r = r0; r < r1; ++r) {
      if (pending[c * rows + r] == 0) continue;
      ++left;
      cLow = std::min(cLow, c);
      cHigh = std::max(cHigh, c + 1);
      rLow = std::min(rLow, r);
      rHigh = std::max(rHigh, r + 1);
    }
  }
  if (left == 0) return 0;
  const std::size_t width = cHigh - cLow, height = rHigh - rLow;
  // One by one is cheaper; forced, a whole tile runs all the same, and its
  // smaller tiles only where they pay.
  if (!(forced && split) && !ProductPays(width, height, static_cast<double>(left))) return 0;

  std::int64_t certified = 0;
  const std::size_t cells = width * height;
  // Levels: the real parts too, and tiles only where the bound is small
  // beside a level's width.
  const std::span<double> real = decide.rays != nullptr ? s.reals.subspan(0, cells) : std::span<double>();
  const bool summed =
      SumTile(xs.subspan(cLow, width), ys.subspan(rLow, height), s, std::span<double>(s.sums.data(), cells),
              std::span<double>(s.bounds.data(), cells), forced, 0, real, decide.usefulScale);
  if (summed) {
    for (std::size_t c = 0; c < width; ++c) {
      for (std::size_t r = 0; r < height; ++r) {
        const std::size_t at = (cLow + c) * rows + rLow + r;
        if (pending[at] == 0) continue;
        const double sum = s.sums[c * height + r], bound = s.bounds[c * height + r];
        // NaN fails both tests and stays pending.
        int level = -1;
        if (decide.rays != nullptr) {
          level = decide.rays->Certify(s.reals[c * height + r], sum, bound);
        } else if (std::abs(sum) > bound) {
          level = sum > 0.0 ? 1 : 0;
        }
        if (level >= 0) {
          out[at] = decide.colours[static_cast<std::size_t>(level)];
          pending[at] = 0;
          ++certified;
        }
      }
    }
  }
  if (!split || (width <= kSmallSide && height <= kSmallSide)) return certified;
  // Smaller tiles, each by the same rule: where the rectangle's bound was too
  // large to run at all, and where its product left samples pending (most
  // of them where its split term, largest towards its corners, is larger
  // than their sums: a smaller tile's split term is 16 times smaller).
  for (std::size_t c = cLow; c < cHigh; c += kSmallSide) {
    for (std::size_t r = rLow; r < rHigh; r += kSmallSide) {
      certified += CertifyRectangle(xs, ys, pending, out, s, forced, decide, c, std::min(cHigh, c + kSmallSide), r,
                                    std::min(rHigh, r + kSmallSide), false);
    }
  }
  return certified;
}

}  // namespace tessarine::detail

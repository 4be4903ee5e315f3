#pragma once

// Bounds that let the fast engines keep a sample's sign without the reference's
// exact sum. Where the fast sum S~ and the reference's sum S_ref of the
// imaginary parts satisfy |S~ - S_ref| <= B, and |S~| > B, S_ref is not zero and
// has the sign of S~: the reference's phase test (white exactly when the
// imaginary part is positive, or zero with a negative real part) then gives the
// colour of S~'s sign. Samples with |S~| <= B, or a NaN, are recomputed by the
// reference path.
//
// Notation: u = 2^-53, the unit roundoff; gamma(n) = n u / (1 - n u). For any
// order of n - 1 rounded additions, |fl(sum) - sum| <= gamma(n - 1) sum |a_i|.

#include "synthesis/detail/private_header.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace tessarine::detail {

inline double Gamma(double n) {
  const double nu = n * 0x1p-53;
  return nu / (1.0 - nu);
}

inline constexpr double kUnitRoundoff = 0x1p-53;
inline constexpr double kSqrt2 = 1.4142135623730951;
// Factors that cover the rounding of a bound piece's own few operations, up
// or down.
inline constexpr double kRoundUp = 1.0 + 0x1p-40;
inline constexpr double kRoundDown = 1.0 - 0x1p-40;

// The largest |value - c| over c in [low, high], rounded up.
inline double Farthest(double value, double low, double high) {
  return std::max(std::abs(value - low), std::abs(value - high)) * kRoundUp;
}

// Slack for the rounding of the bound's own arithmetic, and an absolute term for
// results that underflow (each operation then errs by at most 2^-1075 beyond
// the relative bounds).
inline constexpr double kBoundSlack = 1.0 + 0x1p-30;
inline double UnderflowAllowance(double operations) { return operations * 0x1p-1074; }

// Point sources: S_ref = sum of the C library's sin(theta_p) in mask order,
// S~ = sum of a kernel's sine(theta_p) in its own order, the theta_p identical.
//   |S~ - S_ref| <= |S~ - sum sine| + |sum sine - sum sin| + |sum sin - S_ref|
//               <= gamma(n-1) n (1 + e_k) + n (e_k + e_lib) + gamma(n-1) n
// since every |sin| <= 1 and every |sine| <= 1 + e_k; e_k is the kernel's sine
// error, e_lib = 2^-52 the library's (one unit in the last place at most).
inline double PointSourceBound(std::size_t points, double kernelSineError) {
  const double n = static_cast<double>(points);
  const double libraryError = 0x1p-52;
  const double g = Gamma(n);
  return (g * n * (1.0 + kernelSineError) + n * (kernelSineError + libraryError) + g * n) * kBoundSlack +
      UnderflowAllowance(4.0 * n);
}

// Weighted point sources, and the cosine sums: S_ref = sum of fl(a_p s_p) in
// mask order, s_p the C library's sin (or cos) of t_p = fl(theta_p + phi_p)
// (s_p alone, unmultiplied, where a_p = 1: the same double), and S~ the sum,
// in a kernel's order, of a_p sine(t_p) (cosine), each product rounded at most
// once (alone, or inside an fma with the addition), t_p identical. With
// A = sum |a_p| and the n - 1 additions plus one product per term,
//   |S~ - S_ref| <= |S~ - sum a_p sine_p| + |sum a_p (sine_p - sin_p)|
//                    + |sum a_p (sin_p - s_p)| + |sum a_p s_p - S_ref|
//               <= gamma(n) A (1 + e_k) + A e_k + A e_lib + gamma(n) A (1 + e_lib),
// the same for each component. It grows with the sum of the amplitudes, not
// with the count: faint points add little to the bound as to the sum. With unit
// weights A = n and it is PointSourceBound's with gamma(n) for gamma(n - 1).
// `amplitudeSum` is A as the caller summed it (n - 1 rounded additions of
// nonnegative terms, at most gamma(n) A below A); 6 n operations may underflow.
inline double WeightedPointSourceBound(std::size_t points, double amplitudeSum, double kernelSineError) {
  const double n = static_cast<double>(points);
  const double libraryError = 0x1p-52;
  const double g = Gamma(n);
  const double a = amplitudeSum / (1.0 - g);
  return (g * a * (1.0 + kernelSineError) + a * (kernelSineError + libraryError) + g * a * (1.0 + libraryError)) *
      kBoundSlack +
      UnderflowAllowance(6.0 * n);
}

// Phase levels (synthesis/phase_level.h), N >= 3. The reference's level of a
// sum S_ref is m = ceil(q), q = fl(fl(N phi) / fl(2 pi)), phi its atan2; level
// m's phases lie between the boundary rays at angles b0 = 2 pi (m - 1) / N and
// b1 = 2 pi m / N. Where the true angle alpha of S_ref lies strictly inside,
// farther than delta from both rays, the computed level is m: phi = alpha
// (1 + e1) with |e1| <= k_atan 2^-52 (k_atan the atan2's error in units of
// the last place), and the two roundings of q and pi's (2^-54 relative) give
// q = q_true (1 + e), |e| <= e0 = (2 k_atan + 4) u; |q_true| <= N / 2, so the
// computed q is within (N / 2) e0 of q_true, and q_true lies farther than
// N delta / (2 pi) from every integer: no integer lies between them once
// delta > pi e0. Near the angle pi, where atan2 jumps, the level formula gives
// the same level on both sides unless pi is itself a boundary ray (N even),
// and a sum exactly on it (imaginary part +-0) lies on a boundary, never
// farther than delta from it; a zero sum lies on every ray.
//
// The test, on the fast sum S~ with |Re S~ - Re S_ref|, |Im S~ - Im S_ref| <= B:
// the signed distance of a point z from the line of the ray at angle b,
// d_b(z) = Im(z e^{-ib}) = Im z cos b - Re z sin b, changes by at most
// B (|cos b| + |sin b|) <= sqrt(2) B between S~ and S_ref. The sector between
// b0 and b1 (an angle 2 pi / N < pi) is exactly the set where d_b0 > 0 and
// d_b1 < 0. So where d_b0(S~) > T and d_b1(S~) < -T, with
// T = sqrt(2) B (1 + delta') + |S~|_1 delta', S_ref lies in the sector, and
// farther from both lines than T - sqrt(2) B >= (|S~|_1 + sqrt(2) B) delta'
// >= |S_ref| delta': at an angle farther than delta' from both rays.
// delta' = kLevelAngleMargin = 2^-40 rad; less the rounding of d_b itself
// (3 operations, <= 3 u |S~|_1) and of the table of cos b and sin b (each
// within 2^-52), it is still above pi e0 for any atan2 within 600 units in
// the last place. The C library's atan2 behind std::arg is glibc's (2.36 on
// Debian 12), which its manual's table of known maximum errors puts within a
// few units; the margin does not lean on the exact figure.
inline constexpr double kLevelAngleMargin = 0x1p-40;

// The distance T that the fast sum must keep from both lines of its sector.
inline double LevelMargin(double re, double im, double bound) {
  return (kSqrt2 * bound * (1.0 + kLevelAngleMargin) + (std::abs(re) + std::abs(im)) * kLevelAngleMargin) * kRoundUp;
}

// The boundary rays of N >= 3 levels, and the test above.
class LevelRays {
 public:
  explicit LevelRays(int levels) : levels_(levels) {
    const double n = static_cast<double>(levels);
    for (int m = 0; m < levels; ++m) {
      const double angle = (2.0 * std::numbers::pi * static_cast<double>(m)) / n;
      cos_.push_back(std::cos(angle));
      sin_.push_back(std::sin(angle));
    }
  }

  // The reference's level of every sum within `bound` of (re, im) in each
  // part, or -1 where that is not proved (a NaN among them).
  int Certify(double re, double im, double bound) const {
    const double n = static_cast<double>(levels_);
    const double q = (n * std::atan2(im, re)) / (2.0 * std::numbers::pi);
    if (!(std::abs(q) <= n)) return -1;
    const int m = static_cast<int>(std::ceil(q));
    const int upper = Reduced(m), lower = Reduced(m - 1);
    const double margin = LevelMargin(re, im, bound);
    const double below = im * cos_[static_cast<std::size_t>(lower)] - re * sin_[static_cast<std::size_t>(lower)];
    const double above = im * cos_[static_cast<std::size_t>(upper)] - re * sin_[static_cast<std::size_t>(upper)];
    return below > margin && above < -margin ? upper : -1;
  }

 private:
  int Reduced(int m) const { return ((m % levels_) + levels_) % levels_; }

  int levels_;
  std::vector<double> cos_, sin_;
};

}  // namespace tessarine::detail

namespace tessarine::detail {

// Rectangles: every term is the complex product X_p Y_p of two cached factors,
// X_p = X(column, a_p), Y_p = Y(row, b_p), with (a_p, b_p) the whole-millimetre
// position of cell p. Write |z|_1 = |Re z| + |Im z| and M = sum_p |X_p|_1 |Y_p|_1.
//  - Reference: Im fl(X_p Y_p) = fl(fl(xr yi) + fl(xi yr)) errs by at most
//    gamma(2) |X_p|_1 |Y_p|_1; summing n such terms in mask order adds
//    gamma(n-1) (1 + gamma(2)) M. Together at most gamma(n+1) M.
//  - Fast: Z_a = sum_b m_ab Y_b (m_ab the cells at (a, b)) is formed per row with
//    one rounding per product and |B_a| - 1 additions, so each part errs by at
//    most gamma(Bmax) W_a, W_a = sum_b m_ab |Y_b|_1. Then
//    S~ = sum_a (xr_a Im Z_a + xi_a Re Z_a) takes 2|A| products and 2|A|
//    additions: gamma(2|A| + 1) sum_a |X_a|_1 |Z~_a|_1. With
//    sum_a |X_a|_1 W_a = M this is at most gamma(2|A| + Bmax + 1) M.
//  - M itself is computed from nonnegative terms as M~ >= M (1 - gamma(2|A| + Bmax + 3)).
// So |S~ - S_ref| <= factor * M~ with the factor below (and an allowance for
// products that underflow). The real parts, Re fl(X_p Y_p) = fl(fl(xr yr) -
// fl(xi yi)) and sum_a (xr_a Re Z_a - xi_a Im Z_a), take the same operations
// on the same magnitudes, so the same factor bounds them (phase levels).
inline double RectangleBoundFactor(std::size_t points, std::size_t positionsA, std::size_t maxPositionsB) {
  const double n = static_cast<double>(points);
  const double k = 2.0 * static_cast<double>(positionsA) + static_cast<double>(maxPositionsB);
  return (Gamma(n + 1.0) + Gamma(k + 1.0)) / (1.0 - Gamma(k + 3.0)) * kBoundSlack;
}

}  // namespace tessarine::detail

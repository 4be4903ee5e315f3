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
// products that underflow).
inline double RectangleBoundFactor(std::size_t points, std::size_t positionsA, std::size_t maxPositionsB) {
  const double n = static_cast<double>(points);
  const double k = 2.0 * static_cast<double>(positionsA) + static_cast<double>(maxPositionsB);
  return (Gamma(n + 1.0) + Gamma(k + 1.0)) / (1.0 - Gamma(k + 3.0)) * kBoundSlack;
}

}  // namespace tessarine::detail

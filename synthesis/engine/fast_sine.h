#pragma once

// The constants of the one vector sine, Sine in sine_sum-inl.h, which both
// vector kernels compile for their own instruction set, and the derivation of
// its error bound kError. The derivation is about that template's operations,
// which are the same on every target, lane by lane.
//
// sine(theta), for |theta| <= 2^30:
//   1. q = rint(theta / pi): t = fma(theta, 1/pi, 1.5 * 2^52) rounds the quotient
//      to an integer (ulp(t) = 1 while |theta/pi| < 2^51) and q = t - 1.5 * 2^52
//      exactly. The lowest mantissa bit of t is the parity of q.
//   2. r = (theta - q PI_A) - q PI_B with fused multiply-adds, PI_A + PI_B = pi to
//      about 2^-105 relative.
//   3. sine = (-1)^q * p(r), p the Taylor polynomial of sin of degree 19,
//      r + r z (c3 + z (c5 + ... + z c19)), z = r * r, by Horner with fma.
//
// Error bound, all absolute, u = 2^-53:
//   - Range of r: |theta/pi - q| <= 1/2 + 2^30 * 2u (rounding of theta * (1/pi)
//     and of 1/pi), so |theta - q pi| <= pi/2 + 4e-7, and the error of PI_A adds
//     at most 2^29 * 1.3e-16; hence |r| <= R = 1.58.
//   - Step 2: the first fma is exact: theta is a multiple of ulp(theta) >= 2^-51
//     when |theta| >= 2 (2^-52 below), q PI_A is a multiple of 2^-51, and the
//     difference is below 2 in size, so it fits in 53 bits. The second fma
//     rounds once, <= u * 2 for |r| < 2, and pi - PI_A - PI_B contributes at most
//     2^29 * 2e-32. Reduction error: <= 2.3e-16.
//   - Truncation: the omitted tail of the alternating series is at most
//     R^21 / 21! <= 2.9e-16.
//   - Coefficients: each c_k is 1/k! rounded twice (k! itself may be inexact),
//     relative error <= 2 * 2u; with sum |c_k| R^k <= sinh(R) <= 2.4 that is <= 1.1e-15.
//   - Evaluation: z rounds once; Horner in z with fma rounds once per step, so
//     by the standard bound |P~ - P| <= gamma_18 sum |c_k| z^k, then r z and the
//     final fma round once each: <= 20 u * (sinh(R) - R) + 2u * 2 <= 2.1e-15.
//   Total <= 3.8e-15 < 2^-46 = 1.42e-14, the bound the kernels claim.
//   NaN stays NaN; the kernels flag every |theta| > 2^30 or NaN before using r.

namespace tessarine::detail::fast_sine {

inline constexpr double kInvPi = 0.31830988618379067154;  // 1/pi, rounded
inline constexpr double kRoundingMagic = 6755399441055744.0;  // 1.5 * 2^52
inline constexpr double kPiA = 3.141592653589793116;          // pi rounded to double
inline constexpr double kPiB = 1.2246467991473532072e-16;     // pi - kPiA, rounded
inline constexpr double kError = 0x1p-46;

// c_k = (-1)^((k-1)/2) / k!
inline constexpr double kC3 = -1.0 / 6.0;
inline constexpr double kC5 = 1.0 / 120.0;
inline constexpr double kC7 = -1.0 / 5040.0;
inline constexpr double kC9 = 1.0 / 362880.0;
inline constexpr double kC11 = -1.0 / 39916800.0;
inline constexpr double kC13 = 1.0 / 6227020800.0;
inline constexpr double kC15 = -1.0 / 1307674368000.0;
inline constexpr double kC17 = 1.0 / 355687428096000.0;
inline constexpr double kC19 = -1.0 / 121645100408832000.0;

}  // namespace tessarine::detail::fast_sine

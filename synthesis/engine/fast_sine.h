#pragma once

// The constants of the one vector sine, Sine in sine_sum-inl.h, which both
// vector kernels compile for their own instruction set, and the derivation of
// its error bound kError. The derivation is about that template's operations,
// which are the same on every target, lane by lane.
//
// sine(theta), for |theta| <= 2^30:
//   1. q = rint(theta / pi): t = fma(theta, kInvPi, 1.5 * 2^52) rounds the quotient
//      to an integer (ulp(t) = 1 while |theta/pi| < 2^51) and q = t - 1.5 * 2^52
//      exactly. The lowest mantissa bit of t is the parity of q.
//   2. r = (theta - q PI_A) - q PI_B with fused multiply-adds, PI_A + PI_B = pi to
//      about 2^-105 relative.
//   3. sine = (-1)^q * p(r), p the Taylor polynomial of sin of degree 19,
//      r + r z (c3 + z (c5 + ... + z c19)), z = r * r, by Horner with fma.
//
// Error bound, all absolute, u = 2^-53:
//   - Range of r: inside the fma of step 1, theta * kInvPi is exact, and its one
//     rounding takes the sum to the nearest integer q; |kInvPi - 1/pi| <= 2^-55
//     (1/pi lies in [1/4, 1/2)), so |theta/pi - q| <= 1/2 + 2^30 * 2^-55 and
//     |theta - q pi| <= pi/2 + 1e-7. |q| < 2^29 and |pi - PI_A| <= 1.3e-16, so
//     |theta - q PI_A| <= pi/2 + 2e-7 < 2; with pi - PI_A - PI_B and the
//     rounding of step 2, both below, |r| <= R = 1.58.
//   - Step 2: the first fma is exact: where |theta| >= 1, theta is a multiple of
//     2^-52 and so is q PI_A (PI_A a multiple of 2^-51), and the difference is
//     below 2 in size, so it fits in 53 bits; where |theta| < 1, q = 0. The second
//     fma rounds once, <= u * 2 for |r| < 2, and pi - PI_A - PI_B contributes at
//     most 2^29 * 3e-33. Reduction error: <= 2.3e-16.
//   - Truncation: the omitted tail of the alternating series is at most
//     R^21 / 21! <= 3.0e-16.
//   - Coefficients: each c_k is 1/k! rounded once (every k! up to 19! is exact in
//     a double), relative error <= u; with sum_{k>=3} |c_k| R^k <= sinh(R) - R
//     <= 0.75 that is <= 1e-16.
//   - Evaluation: z rounds once and each of Horner's eight fma steps once, so
//     P~ = sum c_k z^((k-3)/2) (1 + e_k), |e_k| <= gamma_16; w = r z rounds
//     once and carries z's rounding too, so w P~, exact inside the last fma, is
//     sum c_k r^k (1 + e'_k), |e'_k| <= gamma_18 <= 20 u; the last fma rounds
//     once, <= u * 2 for a result below 2: in all
//     <= 20 u * (sinh(R) - R) + u * 2 <= 1.9e-15.
//   Total <= 2.6e-15 < 2^-46 = 1.42e-14, the bound the kernels claim.
//   NaN stays NaN; the kernels flag every theta that is NaN or beyond 2^30, where
//   none of this holds.
//
// cosine(theta), SineCosine in sine_sum-inl.h, for |theta| <= 2^30: steps 1 and
// 2 as above, the same r and q, then cosine = (-1)^q * c(r), c the Taylor
// polynomial of cos of degree 20, 1 + z (c2 + z (c4 + ... + z c20)), by Horner
// with fma on the same z. cos(theta) = (-1)^q cos(theta - q pi), the sign exact.
// Error bound, absolute:
//   - Reduction: |r~ - (theta - q pi)| <= 2.3e-16 as for the sine, and
//     |d cos / dr| <= 1, so <= 2.3e-16.
//   - Truncation: the omitted tail of the alternating series is at most
//     R^22 / 22! <= 2.1e-17 (R = 1.58).
//   - Coefficients: each c_k is 1/k! rounded once (20! = 2^18 times an odd
//     number below 2^53, so every k! up to 20! is exact), relative error <= u;
//     with sum_{k>=2} |c_k| R^k <= cosh(R) - 1 <= 1.54 that is <= 1.8e-16.
//   - Evaluation: z rounds once and each of Horner's nine fma steps once, so
//     z P~, exact inside the last fma, is sum c_k r^k (1 + e_k) with
//     |e_k| <= gamma_20 <= 21 u; the last fma rounds once, <= u for a result
//     of size at most 1 + 2^-40: in all <= 21 u * 1.54 + u <= 3.7e-15.
//   Total <= 4.2e-15 < 2^-46, the same bound kError as the sine's.

#include "synthesis/detail/private_header.h"

namespace tessarine::detail::fast_sine {

inline constexpr double kInvPi = 0.31830988618379067154;  // 1/pi, rounded
inline constexpr double kRoundingMagic = 6755399441055744.0;  // 1.5 * 2^52
inline constexpr double kPiA = 3.141592653589793116;  // pi rounded to double
inline constexpr double kPiB = 1.2246467991473532072e-16;  // pi - kPiA, rounded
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

// c_k = (-1)^(k/2) / k!, the cosine's.
inline constexpr double kC2 = -1.0 / 2.0;
inline constexpr double kC4 = 1.0 / 24.0;
inline constexpr double kC6 = -1.0 / 720.0;
inline constexpr double kC8 = 1.0 / 40320.0;
inline constexpr double kC10 = -1.0 / 3628800.0;
inline constexpr double kC12 = 1.0 / 479001600.0;
inline constexpr double kC14 = -1.0 / 87178291200.0;
inline constexpr double kC16 = 1.0 / 20922789888000.0;
inline constexpr double kC18 = -1.0 / 6402373705728000.0;
inline constexpr double kC20 = 1.0 / 2432902008176640000.0;

}  // namespace tessarine::detail::fast_sine

#pragma once

// Sums of sines of point-source phases, the inner loop of the fast point-source
// engine: a scalar kernel and a vector one for each row of simd_targets.h,
// chosen at run time.
//
// For the object points p < n at (xo[p], yo[p]) and the sample (x, y) a kernel
// forms, with exactly the rounding of the reference engine,
//   theta_p = k * sqrt(((xo[p] - x)^2 + (yo[p] - y)^2) + focusSquared)
// (IEEE sub, mul, add and sqrt give the same bits in SIMD lanes), and returns
// S = sum_p sine(theta_p) summed in some order, where `sine` is the kernel's own
// sine, within `sineError` of the true sin for |theta| <= kFastSineLimit. A kernel
// sets *outOfRange when some theta is NaN or beyond the limit; S then means
// nothing.

#include "synthesis/detail/private_header.h"

#include <cstddef>

#include "synthesis/engine/simd_targets.h"

namespace tessarine::detail {

inline constexpr double kFastSineLimit = 1073741824.0;  // 2^30 rad

struct SineSumKernel {
  const char* name;  // its row's name: "baseline", "avx2", "avx512"
  double sineError;  // absolute bound on |sine(theta) - sin(theta)| within the limit
  double (*sumSines)(const double* xo, const double* yo, std::size_t n, double x, double y, double focusSquared,
                     double k, bool* outOfRange);
  // The kernel's sine of each theta[i], within sineError for |theta[i]| <=
  // kFastSineLimit: for the tile tier's factors and for testing the bound.
  void (*sines)(const double* theta, double* out, std::size_t n);
  // theta_p for p < n at the sample (x, y), formed as sumSines forms them.
  void (*phases)(const double* xo, const double* yo, std::size_t n, double x, double y, double focusSquared, double k,
                 double* out);
  // For phase levels, weighted points and the complex field: the sums of
  // a_p sine(theta_p + phi_p) into *sineSum and a_p cosine(theta_p + phi_p)
  // into *cosineSum, theta_p formed as sumSines forms it and theta_p + phi_p
  // rounded once, as the reference adds a point's phase. With amplitude (and
  // phase) null every a_p is 1 and phi_p 0, and neither array is read. Each
  // sine and cosine is within sineError; *outOfRange as for sumSines, of the
  // summed arguments.
  void (*sumTerms)(const double* xo, const double* yo, const double* amplitude, const double* phase, std::size_t n,
                   double x, double y, double focusSquared, double k, double* sineSum, double* cosineSum,
                   bool* outOfRange);
  // The kernel's cosine of each theta[i], within sineError in the limit.
  void (*cosines)(const double* theta, double* out, std::size_t n);
};

// The kernel of BestSimdTarget(): the last row this processor runs, else the
// scalar baseline, which uses the C library's sin.
const SineSumKernel& BestSineSumKernel();

// Every kernel this processor can run, in the table's order, the baseline
// first; returns how many there are, of which at most `capacity` are stored.
std::size_t AvailableSineSumKernels(const SineSumKernel** out, std::size_t capacity);

// The kernel compiled for the row; call it only where ProcessorRuns(target).
const SineSumKernel& SineSumKernelFor(SimdTarget target);

// Defined in their own files, one for each row (kAvx2SineSum in
// sine_sum_avx2.cpp, ...).
extern const SineSumKernel kBaselineSineSum;
#define TESSARINE_SINE_SUM_KERNEL(Name, name, isa) extern const SineSumKernel k##Name##SineSum;
TESSARINE_SIMD_TARGETS(TESSARINE_SINE_SUM_KERNEL)
#undef TESSARINE_SINE_SUM_KERNEL

}  // namespace tessarine::detail

#pragma once

// Sums of sines of point-source phases, the inner loop of the fast point-source
// engine, in one scalar and two vector versions chosen at run time.
//
// For the object points p < n at (xo[p], yo[p]) and the sample (x, y) a kernel
// forms, with exactly the rounding of the reference engine,
//   theta_p = k * sqrt(((xo[p] - x)^2 + (yo[p] - y)^2) + focusSquared)
// (IEEE sub, mul, add and sqrt give the same bits in SIMD lanes), and returns
// S = sum_p sine(theta_p) summed in some order, where `sine` is the kernel's own
// sine, within `sineError` of the true sin for |theta| <= kFastSineLimit. A kernel
// sets *outOfRange when some theta is NaN or beyond the limit; S then means
// nothing.

#include <cstddef>

namespace tessarine::detail {

inline constexpr double kFastSineLimit = 1073741824.0;  // 2^30 rad

struct SineSumKernel {
  const char* name;   // "avx512", "avx2" or "baseline"
  double sineError;   // absolute bound on |sine(theta) - sin(theta)| within the limit
  double (*sumSines)(const double* xo, const double* yo, std::size_t n, double x, double y,
                     double focusSquared, double k, bool* outOfRange);
  // The kernel's sine of each theta[i], within sineError for |theta[i]| <=
  // kFastSineLimit: for the tile tier's factors and for testing the bound.
  void (*sines)(const double* theta, double* out, std::size_t n);
  // theta_p for p < n at the sample (x, y), formed as sumSines forms them.
  void (*phases)(const double* xo, const double* yo, std::size_t n, double x, double y, double focusSquared, double k,
                 double* out);
};

// The fastest kernel this processor runs: AVX-512, else AVX2 with FMA, else the
// scalar baseline, which uses the C library's sin.
const SineSumKernel& BestSineSumKernel();

// Every kernel this processor can run, the baseline first.
std::size_t AvailableSineSumKernels(const SineSumKernel** out, std::size_t capacity);

// Defined in their own files; a kernel may be called only where the processor
// has its instructions.
extern const SineSumKernel kBaselineSineSum;
extern const SineSumKernel kAvx2SineSum;
extern const SineSumKernel kAvx512SineSum;

}  // namespace tessarine::detail

#include "synthesis/engine/sine_sum.h"

#include <cmath>

namespace tessarine::detail {
namespace {

// The baseline: the C library's sin, the very function behind the reference's
// complex exponential, summed in mask order. Its sine error is the library's own.
double SumSines(const double* xo, const double* yo, std::size_t n, double x, double y, double focusSquared,
                double k, bool* outOfRange) {
  double sum = 0.0;
  bool bad = false;
  for (std::size_t p = 0; p < n; ++p) {
    const double dx = xo[p] - x, dy = yo[p] - y;
    const double theta = std::sqrt(dx * dx + dy * dy + focusSquared) * k;
    bad |= !(std::abs(theta) <= kFastSineLimit);
    sum += std::sin(theta);
  }
  *outOfRange = bad;
  return sum;
}

void Sines(const double* theta, double* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = std::sin(theta[i]);
}

void Phases(const double* xo, const double* yo, std::size_t n, double x, double y, double focusSquared, double k,
            double* out) {
  for (std::size_t p = 0; p < n; ++p) {
    const double dx = xo[p] - x, dy = yo[p] - y;
    out[p] = std::sqrt(dx * dx + dy * dy + focusSquared) * k;
  }
}

}  // namespace

// glibc's sin is within one unit in the last place; for |sin| <= 1 that is at
// most 2^-52.
const SineSumKernel kBaselineSineSum = {"baseline", 0x1p-52, &SumSines, &Sines, &Phases};

std::size_t AvailableSineSumKernels(const SineSumKernel** out, std::size_t capacity) {
  std::size_t count = 0;
  auto add = [&](const SineSumKernel& kernel) {
    if (count < capacity) out[count] = &kernel;
    ++count;
  };
  add(kBaselineSineSum);
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) add(kAvx2SineSum);
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq")) add(kAvx512SineSum);
  return count;
}

const SineSumKernel& BestSineSumKernel() {
  static const SineSumKernel* best = [] {
    const SineSumKernel* kernels[3];
    const std::size_t count = AvailableSineSumKernels(kernels, 3);
    return kernels[count - 1];
  }();
  return *best;
}

}  // namespace tessarine::detail

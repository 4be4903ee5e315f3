// The AVX2 sine-sum kernel: four object points per vector, two vectors per
// step, fused multiply-adds. Compiled for AVX2 and FMA by function attributes
// only, so nothing here may be called unless the processor has both.

#include <immintrin.h>

#include "synthesis/engine/fast_sine.h"
#include "synthesis/engine/sine_sum.h"

namespace tessarine::detail {
namespace {

#define TESSARINE_AVX2 __attribute__((target("avx2,fma")))

TESSARINE_AVX2 inline __m256d Sine(__m256d theta) {
  namespace c = fast_sine;
  const __m256d t = _mm256_fmadd_pd(theta, _mm256_set1_pd(c::kInvPi), _mm256_set1_pd(c::kRoundingMagic));
  const __m256d q = _mm256_sub_pd(t, _mm256_set1_pd(c::kRoundingMagic));
  __m256d r = _mm256_fnmadd_pd(q, _mm256_set1_pd(c::kPiA), theta);
  r = _mm256_fnmadd_pd(q, _mm256_set1_pd(c::kPiB), r);
  const __m256d z = _mm256_mul_pd(r, r);
  __m256d p = _mm256_set1_pd(c::kC19);
  p = _mm256_fmadd_pd(p, z, _mm256_set1_pd(c::kC17));
  p = _mm256_fmadd_pd(p, z, _mm256_set1_pd(c::kC15));
  p = _mm256_fmadd_pd(p, z, _mm256_set1_pd(c::kC13));
  p = _mm256_fmadd_pd(p, z, _mm256_set1_pd(c::kC11));
  p = _mm256_fmadd_pd(p, z, _mm256_set1_pd(c::kC9));
  p = _mm256_fmadd_pd(p, z, _mm256_set1_pd(c::kC7));
  p = _mm256_fmadd_pd(p, z, _mm256_set1_pd(c::kC5));
  p = _mm256_fmadd_pd(p, z, _mm256_set1_pd(c::kC3));
  const __m256d s = _mm256_fmadd_pd(_mm256_mul_pd(r, z), p, r);
  const __m256i sign = _mm256_slli_epi64(_mm256_castpd_si256(t), 63);
  return _mm256_xor_pd(s, _mm256_castsi256_pd(sign));
}

struct Sample {
  __m256d x, y, focusSquared, k, limit, absMask;
};

TESSARINE_AVX2 inline __m256d Theta(const Sample& s, __m256d xo, __m256d yo, __m256d* bad) {
  const __m256d dx = _mm256_sub_pd(xo, s.x);
  const __m256d dy = _mm256_sub_pd(yo, s.y);
  const __m256d d2 = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy)), s.focusSquared);
  const __m256d theta = _mm256_mul_pd(_mm256_sqrt_pd(d2), s.k);
  *bad = _mm256_or_pd(*bad, _mm256_cmp_pd(_mm256_and_pd(theta, s.absMask), s.limit, _CMP_NLE_UQ));
  return theta;
}

TESSARINE_AVX2 double SumSines(const double* xo, const double* yo, std::size_t n, double x, double y,
                               double focusSquared, double k, bool* outOfRange) {
  const Sample s{_mm256_set1_pd(x),
                 _mm256_set1_pd(y),
                 _mm256_set1_pd(focusSquared),
                 _mm256_set1_pd(k),
                 _mm256_set1_pd(kFastSineLimit),
                 _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF))};
  __m256d acc0 = _mm256_setzero_pd(), acc1 = _mm256_setzero_pd(), bad = _mm256_setzero_pd();
  std::size_t p = 0;
  for (; p + 8 <= n; p += 8) {
    acc0 = _mm256_add_pd(acc0, Sine(Theta(s, _mm256_loadu_pd(xo + p), _mm256_loadu_pd(yo + p), &bad)));
    acc1 = _mm256_add_pd(acc1, Sine(Theta(s, _mm256_loadu_pd(xo + p + 4), _mm256_loadu_pd(yo + p + 4), &bad)));
  }
  for (; p < n; p += 4) {
    // The last, partial vector: lanes past n load 0 and are left out of the
    // range test and the sum.
    const std::size_t left = n - p;
    const __m256i lanes = _mm256_set_epi64x(left > 3 ? -1 : 0, left > 2 ? -1 : 0, left > 1 ? -1 : 0, -1);
    __m256d laneBad = _mm256_setzero_pd();
    const __m256d theta = Theta(s, _mm256_maskload_pd(xo + p, lanes), _mm256_maskload_pd(yo + p, lanes), &laneBad);
    bad = _mm256_or_pd(bad, _mm256_and_pd(laneBad, _mm256_castsi256_pd(lanes)));
    acc0 = _mm256_add_pd(acc0, _mm256_and_pd(Sine(theta), _mm256_castsi256_pd(lanes)));
  }
  *outOfRange = _mm256_movemask_pd(bad) != 0;
  const __m256d acc = _mm256_add_pd(acc0, acc1);
  const __m128d pair = _mm_add_pd(_mm256_castpd256_pd128(acc), _mm256_extractf128_pd(acc, 1));
  return _mm_cvtsd_f64(_mm_add_sd(pair, _mm_unpackhi_pd(pair, pair)));
}

TESSARINE_AVX2 void Sines(const double* theta, double* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = _mm256_cvtsd_f64(Sine(_mm256_set1_pd(theta[i])));
}

}  // namespace

const SineSumKernel kAvx2SineSum = {"avx2", fast_sine::kError, &SumSines, &Sines};

}  // namespace tessarine::detail

// The AVX-512 sine-sum kernel: eight object points per vector, two vectors per
// step. Compiled for AVX-512 by function attributes only, so nothing here may be
// called unless the processor has AVX-512F and AVX-512DQ.

#include <immintrin.h>

// g++ 12 warns about the deliberately undefined registers inside its own
// AVX-512 intrinsics (_mm512_undefined_*), which are false alarms.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "synthesis/engine/fast_sine.h"
#include "synthesis/engine/sine_sum.h"

namespace tessarine::detail {
namespace {

#define TESSARINE_AVX512 __attribute__((target("avx512f,avx512dq")))

TESSARINE_AVX512 inline __m512d Sine(__m512d theta) {
  namespace c = fast_sine;
  const __m512d t = _mm512_fmadd_pd(theta, _mm512_set1_pd(c::kInvPi), _mm512_set1_pd(c::kRoundingMagic));
  const __m512d q = _mm512_sub_pd(t, _mm512_set1_pd(c::kRoundingMagic));
  __m512d r = _mm512_fnmadd_pd(q, _mm512_set1_pd(c::kPiA), theta);
  r = _mm512_fnmadd_pd(q, _mm512_set1_pd(c::kPiB), r);
  const __m512d z = _mm512_mul_pd(r, r);
  __m512d p = _mm512_set1_pd(c::kC19);
  p = _mm512_fmadd_pd(p, z, _mm512_set1_pd(c::kC17));
  p = _mm512_fmadd_pd(p, z, _mm512_set1_pd(c::kC15));
  p = _mm512_fmadd_pd(p, z, _mm512_set1_pd(c::kC13));
  p = _mm512_fmadd_pd(p, z, _mm512_set1_pd(c::kC11));
  p = _mm512_fmadd_pd(p, z, _mm512_set1_pd(c::kC9));
  p = _mm512_fmadd_pd(p, z, _mm512_set1_pd(c::kC7));
  p = _mm512_fmadd_pd(p, z, _mm512_set1_pd(c::kC5));
  p = _mm512_fmadd_pd(p, z, _mm512_set1_pd(c::kC3));
  const __m512d s = _mm512_fmadd_pd(_mm512_mul_pd(r, z), p, r);
  // The parity of q, moved from the lowest mantissa bit of t to the sign bit.
  const __m512i sign = _mm512_slli_epi64(_mm512_castpd_si512(t), 63);
  return _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(s), sign));
}

struct Sample {
  __m512d x, y, focusSquared, k, limit;
};

// theta of eight points, exactly as the reference forms it, and the lanes whose
// theta is NaN or beyond the sine's range.
TESSARINE_AVX512 inline __m512d Theta(const Sample& s, __m512d xo, __m512d yo, __mmask8* bad) {
  const __m512d dx = _mm512_sub_pd(xo, s.x);
  const __m512d dy = _mm512_sub_pd(yo, s.y);
  const __m512d d2 = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(dx, dx), _mm512_mul_pd(dy, dy)), s.focusSquared);
  const __m512d theta = _mm512_mul_pd(_mm512_sqrt_pd(d2), s.k);
  *bad |= _mm512_cmp_pd_mask(_mm512_abs_pd(theta), s.limit, _CMP_NLE_UQ);
  return theta;
}

TESSARINE_AVX512 double SumSines(const double* xo, const double* yo, std::size_t n, double x, double y,
                                 double focusSquared, double k, bool* outOfRange) {
  const Sample s{_mm512_set1_pd(x), _mm512_set1_pd(y), _mm512_set1_pd(focusSquared), _mm512_set1_pd(k),
                 _mm512_set1_pd(kFastSineLimit)};
  __m512d acc0 = _mm512_setzero_pd(), acc1 = _mm512_setzero_pd();
  __mmask8 bad = 0;
  std::size_t p = 0;
  for (; p + 16 <= n; p += 16) {
    acc0 = _mm512_add_pd(acc0, Sine(Theta(s, _mm512_loadu_pd(xo + p), _mm512_loadu_pd(yo + p), &bad)));
    acc1 = _mm512_add_pd(acc1, Sine(Theta(s, _mm512_loadu_pd(xo + p + 8), _mm512_loadu_pd(yo + p + 8), &bad)));
  }
  for (; p < n; p += 8) {
    // The last, partial vector: lanes past n load 0 and are left out of the
    // range test and the sum.
    const __mmask8 lanes = n - p >= 8 ? __mmask8(0xFF) : __mmask8((1u << (n - p)) - 1);
    __mmask8 laneBad = 0;
    const __m512d theta = Theta(s, _mm512_maskz_loadu_pd(lanes, xo + p), _mm512_maskz_loadu_pd(lanes, yo + p), &laneBad);
    bad |= laneBad & lanes;
    acc0 = _mm512_mask_add_pd(acc0, lanes, acc0, Sine(theta));
  }
  *outOfRange = bad != 0;
  return _mm512_reduce_add_pd(_mm512_add_pd(acc0, acc1));
}

TESSARINE_AVX512 void Sines(const double* theta, double* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const __m512d v = Sine(_mm512_set1_pd(theta[i]));
    out[i] = _mm512_cvtsd_f64(v);
  }
}

}  // namespace

const SineSumKernel kAvx512SineSum = {"avx512", fast_sine::kError, &SumSines, &Sines};

}  // namespace tessarine::detail

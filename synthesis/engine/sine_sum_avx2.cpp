// The AVX2 sine-sum kernel: the kernel of sine_sum-inl.h on four object points
// per vector, compiled in a target region of the Avx2 row of simd_targets.h
// only, so nothing here may be called unless the processor runs that row.

#include <immintrin.h>

#include <cstddef>

#include "synthesis/engine/fast_sine.h"
#include "synthesis/engine/simd_targets.h"
#include "synthesis/engine/sine_sum.h"

TESSARINE_TARGET_BEGIN(Avx2)

#include "synthesis/engine/sine_sum-inl.h"

namespace tessarine::detail {
namespace {

struct Avx2 {
  TESSARINE_DOUBLE_VECTOR(__m256d, _mm256)

  // A lane mask is a vector too, all ones or all zeros per lane, as the
  // comparisons leave it.
  using Mask = __m256d;

  // All ones in the lanes below m, as maskload and the and-masks want them.
  TESSARINE_VECTOR_OP Mask FirstLanes(std::size_t m) {
    return _mm256_castsi256_pd(_mm256_set_epi64x(m > 3 ? -1 : 0, m > 2 ? -1 : 0, m > 1 ? -1 : 0, -1));
  }
  TESSARINE_VECTOR_OP Vec MaskedLoad(Mask lanes, const double* p) {
    return _mm256_maskload_pd(p, _mm256_castpd_si256(lanes));
  }

  // AVX2 has no absolute value or sign-bit shift for doubles; both work on the
  // bits of the lanes.
  TESSARINE_VECTOR_OP Vec Abs(Vec a) {
    return _mm256_and_pd(a, _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF)));
  }
  TESSARINE_VECTOR_OP Vec XorLowBitIntoSign(Vec s, Vec t) {
    return _mm256_xor_pd(s, _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_castpd_si256(t), 63)));
  }

  TESSARINE_VECTOR_OP Mask BeyondOrNaN(Vec a, Vec b) { return _mm256_cmp_pd(a, b, _CMP_NLE_UQ); }
  TESSARINE_VECTOR_OP Mask NoLanes() { return _mm256_setzero_pd(); }
  TESSARINE_VECTOR_OP Mask Or(Mask a, Mask b) { return _mm256_or_pd(a, b); }
  TESSARINE_VECTOR_OP Mask And(Mask a, Mask b) { return _mm256_and_pd(a, b); }
  TESSARINE_VECTOR_OP bool Any(Mask a) { return _mm256_movemask_pd(a) != 0; }

  // No masked add either: the lanes left out add +0.
  TESSARINE_VECTOR_OP Vec MaskedAdd(Vec acc, Mask lanes, Vec v) { return _mm256_add_pd(acc, _mm256_and_pd(v, lanes)); }

  // The two halves, then the two lanes of their sum.
  TESSARINE_VECTOR_OP double ReduceAdd(Vec v) {
    const __m128d pair = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
    return _mm_cvtsd_f64(_mm_add_sd(pair, _mm_unpackhi_pd(pair, pair)));
  }
};

}  // namespace

const SineSumKernel kAvx2SineSum = {RowOf(SimdTarget::kAvx2).name,
                                    fast_sine::kError,
                                    &SumSines<Avx2>,
                                    &Sines<Avx2>,
                                    &Phases<Avx2>,
                                    &SumTerms<Avx2>,
                                    &Cosines<Avx2>};

}  // namespace tessarine::detail

TESSARINE_TARGET_END

// The AVX-512 sine-sum kernel: the kernel of sine_sum-inl.h on eight object
// points per vector, compiled in a target region of the Avx512 row of
// simd_targets.h only, so nothing here may be called unless the processor runs
// that row.

#include <immintrin.h>

#include <cstddef>

// g++ 12 warns about the deliberately undefined registers inside its own
// AVX-512 intrinsics (_mm512_undefined_*), which are false alarms.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "synthesis/engine/fast_sine.h"
#include "synthesis/engine/simd_targets.h"
#include "synthesis/engine/sine_sum.h"

TESSARINE_TARGET_BEGIN(Avx512)

#include "synthesis/engine/sine_sum-inl.h"

namespace tessarine::detail {
namespace {

struct Avx512 {
  TESSARINE_DOUBLE_VECTOR(__m512d, _mm512)

  // One bit a lane, in the mask registers.
  using Mask = __mmask8;

  TESSARINE_VECTOR_OP Mask FirstLanes(std::size_t m) { return m >= 8 ? Mask(0xFF) : Mask((1u << m) - 1); }
  TESSARINE_VECTOR_OP Vec MaskedLoad(Mask lanes, const double* p) { return _mm512_maskz_loadu_pd(lanes, p); }
  TESSARINE_VECTOR_OP Vec Abs(Vec a) { return _mm512_abs_pd(a); }
  TESSARINE_VECTOR_OP Vec XorLowBitIntoSign(Vec s, Vec t) {
    const __m512i sign = _mm512_slli_epi64(_mm512_castpd_si512(t), 63);
    return _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(s), sign));
  }

  TESSARINE_VECTOR_OP Mask BeyondOrNaN(Vec a, Vec b) { return _mm512_cmp_pd_mask(a, b, _CMP_NLE_UQ); }
  TESSARINE_VECTOR_OP Mask NoLanes() { return 0; }
  TESSARINE_VECTOR_OP Mask Or(Mask a, Mask b) { return Mask(a | b); }
  TESSARINE_VECTOR_OP Mask And(Mask a, Mask b) { return Mask(a & b); }
  TESSARINE_VECTOR_OP bool Any(Mask a) { return a != 0; }

  // The lanes left out keep acc as it is.
  TESSARINE_VECTOR_OP Vec MaskedAdd(Vec acc, Mask lanes, Vec v) { return _mm512_mask_add_pd(acc, lanes, acc, v); }
  TESSARINE_VECTOR_OP double ReduceAdd(Vec v) { return _mm512_reduce_add_pd(v); }
};

}  // namespace

const SineSumKernel kAvx512SineSum = {RowOf(SimdTarget::kAvx512).name,
                                      fast_sine::kError,
                                      &SumSines<Avx512>,
                                      &Sines<Avx512>,
                                      &Phases<Avx512>,
                                      &SumTerms<Avx512>,
                                      &Cosines<Avx512>};

}  // namespace tessarine::detail

TESSARINE_TARGET_END

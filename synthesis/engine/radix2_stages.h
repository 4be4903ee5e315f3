#pragma once

// The FFT tier's inner loop: the butterfly stages of one radix-2 transform of
// n points (n a power of two), after the bit reversal. Stage h = 1, 2, 4, ...
// takes the h weights w from wr[h - 1], wi[h - 1] on (times `sign` on the
// imaginary part: -1 for the conjugate weights of the inverse) and for every
// pair x = v[base + j], y = v[base + j + h] forms
//   t = w y = (wr yr - wi yi, wr yi + wi yr),   x, y <- x + t, x - t,
// each operation rounded once: the algorithm of Higham's Theorem 24.2
// (fft_tier.h). Every copy does exactly these operations, in vector lanes or
// not, so every copy gives the same bits.

#include "synthesis/detail/private_header.h"

#include <cstddef>

#include "synthesis/engine/simd_targets.h"

namespace tessarine::detail {

using Radix2Stages = void(double* re, double* im, const double* wr, const double* wi, std::size_t n, double sign);

// The same stages on kRadix2Batch transforms at once, interleaved: element i
// of transform k at re[i kRadix2Batch + k], im likewise. Every transform gets
// exactly the bits the single stages would give it.
inline constexpr std::size_t kRadix2Batch = 8;
using Radix2Batch = Radix2Stages;
Radix2Batch RunRadix2Batch;
Radix2Batch* Radix2BatchFor(SimdTarget target);
Radix2Batch RunRadix2BatchBaseline;
#define TESSARINE_RADIX2_BATCH_COPY(Name, name, isa) Radix2Batch RunRadix2Batch##Name;
TESSARINE_SIMD_TARGETS(TESSARINE_RADIX2_BATCH_COPY)
#undef TESSARINE_RADIX2_BATCH_COPY

// The copy of BestSimdTarget().
Radix2Stages RunRadix2Stages;

// The copy compiled for the row; call it only where ProcessorRuns(target).
Radix2Stages* Radix2StagesFor(SimdTarget target);

// Each copy: RunRadix2StagesBaseline, and one for each row of simd_targets.h
// in radix2_stages_<row>.cpp (RunRadix2StagesAvx2, RunRadix2StagesAvx512, ...).
Radix2Stages RunRadix2StagesBaseline;
#define TESSARINE_RADIX2_STAGES_COPY(Name, name, isa) Radix2Stages RunRadix2Stages##Name;
TESSARINE_SIMD_TARGETS(TESSARINE_RADIX2_STAGES_COPY)
#undef TESSARINE_RADIX2_STAGES_COPY

}  // namespace tessarine::detail

// The radix-2 butterfly stages compiled for the Avx2 row of simd_targets.h:
// called only where the processor runs that row (see radix2_stages.cpp).

#include <cstddef>

#include "synthesis/engine/radix2_stages.h"
#include "synthesis/engine/simd_targets.h"

TESSARINE_TARGET_BEGIN(Avx2)

#define TESSARINE_RADIX2_STAGES RunRadix2StagesAvx2
#define TESSARINE_RADIX2_BUTTERFLIES RunRadix2StagesAvx2Butterflies
#define TESSARINE_RADIX2_BATCH RunRadix2BatchAvx2
#define TESSARINE_RADIX2_BATCH_PAIR RunRadix2BatchAvx2Pair
#define TESSARINE_RADIX2_BATCH_QUAD RunRadix2BatchAvx2Quad
#include "synthesis/engine/radix2_stages-inl.h"
#undef TESSARINE_RADIX2_BATCH_QUAD
#undef TESSARINE_RADIX2_BATCH_PAIR
#undef TESSARINE_RADIX2_BATCH
#undef TESSARINE_RADIX2_BUTTERFLIES
#undef TESSARINE_RADIX2_STAGES

TESSARINE_TARGET_END

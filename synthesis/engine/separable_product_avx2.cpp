// The separable product compiled for the Avx2 row of simd_targets.h: called
// only where the processor runs that row (see separable_product.cpp).

#include <cstddef>

#include "synthesis/engine/separable_product.h"
#include "synthesis/engine/simd_targets.h"

TESSARINE_TARGET_BEGIN(Avx2)

#define TESSARINE_SEPARABLE_PRODUCT AccumulateSeparableProductAvx2
#include "synthesis/engine/separable_product-inl.h"
#undef TESSARINE_SEPARABLE_PRODUCT

TESSARINE_TARGET_END

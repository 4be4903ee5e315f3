// The separable product compiled for AVX-512: called only where the
// processor has it (see separable_product.cpp).

#include <cstddef>

#include "synthesis/engine/simd_target.h"

TESSARINE_TARGET_BEGIN("avx512f")

#define TESSARINE_SEPARABLE_PRODUCT AccumulateSeparableProductAvx512
#include "synthesis/engine/separable_product-inl.h"
#undef TESSARINE_SEPARABLE_PRODUCT

TESSARINE_TARGET_END

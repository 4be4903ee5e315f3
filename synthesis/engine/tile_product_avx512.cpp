// The tile product compiled for AVX-512: called only where the processor has
// it (see tile_product.cpp).

#include <cstddef>

#include "synthesis/engine/simd_target.h"

TESSARINE_TARGET_BEGIN("avx512f")

#define TESSARINE_TILE_LANES 8
#define TESSARINE_TILE_VECTORS 4
#define TESSARINE_TILE_PRODUCT AccumulateTileProductAvx512
#include "synthesis/engine/tile_product-inl.h"
#undef TESSARINE_TILE_PRODUCT
#undef TESSARINE_TILE_VECTORS
#undef TESSARINE_TILE_LANES

TESSARINE_TARGET_END

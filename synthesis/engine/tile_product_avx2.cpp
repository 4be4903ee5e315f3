// The tile product compiled for AVX2: called only where the processor has
// it (see tile_product.cpp).

#include <cstddef>

#include "synthesis/engine/simd_target.h"

TESSARINE_TARGET_BEGIN("avx2")

#define TESSARINE_TILE_LANES 4
#define TESSARINE_TILE_VECTORS 2
#define TESSARINE_TILE_PRODUCT AccumulateTileProductAvx2
#include "synthesis/engine/tile_product-inl.h"
#undef TESSARINE_TILE_PRODUCT
#undef TESSARINE_TILE_VECTORS
#undef TESSARINE_TILE_LANES

TESSARINE_TARGET_END

// The tile product compiled for the Avx512 row of simd_targets.h: called only
// where the processor runs that row (see tile_product.cpp).

#include <cstddef>

#include "synthesis/engine/simd_targets.h"
#include "synthesis/engine/tile_product.h"

TESSARINE_TARGET_BEGIN(Avx512)

#define TESSARINE_TILE_LANES 8
#define TESSARINE_TILE_VECTORS 4
#define TESSARINE_TILE_PRODUCT AccumulateTileProductAvx512
#include "synthesis/engine/tile_product-inl.h"
#undef TESSARINE_TILE_PRODUCT
#undef TESSARINE_TILE_VECTORS
#undef TESSARINE_TILE_LANES

TESSARINE_TARGET_END

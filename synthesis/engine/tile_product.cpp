/*
 * Compiles the baseline copy of the tile product and picks at run time which copy callers get.
 */
#include "synthesis/engine/tile_product.h"

#include <cstddef>

// With these sizes seven rows go as a block of 4, a vector of 2 and one row in the plain loop.
#define TESSARINE_TILE_LANES 2
#define TESSARINE_TILE_VECTORS 2
#define TESSARINE_TILE_PRODUCT AccumulateTileProductBaseline
#include "synthesis/engine/tile_product-inl.h"
#undef TESSARINE_TILE_PRODUCT
#undef TESSARINE_TILE_VECTORS
#undef TESSARINE_TILE_LANES

namespace tessarine::detail {

TileProduct* TileProductFor(SimdTarget target) {
#define TESSARINE_TILE_PRODUCT_COPY(Name, name, isa) &AccumulateTileProduct##Name,
  // Indexed by the enum's value, so SimdTarget must number the baseline 0 and the rest in list
  // order.
  static constexpr TileProduct* kCopies[kSimdTargetCount] = {&AccumulateTileProductBaseline,
                                                             TESSARINE_SIMD_TARGETS(TESSARINE_TILE_PRODUCT_COPY)};
#undef TESSARINE_TILE_PRODUCT_COPY
  return kCopies[static_cast<std::size_t>(target)];
}

void AccumulateTileProduct(const double* ar, const double* ai, std::size_t lda, const double* br, const double* bi,
                           std::size_t columns, std::size_t points, std::size_t rows, double* s) {
  // Chosen once, on the first call; initialising a local static is thread-safe.
  static TileProduct* const product = TileProductFor(BestSimdTarget());
  product(ar, ai, lda, br, bi, columns, points, rows, s);
}

}  // namespace tessarine::detail

#include "synthesis/engine/tile_product.h"

#include <cstddef>

#define TESSARINE_TILE_LANES 2
#define TESSARINE_TILE_VECTORS 2
#define TESSARINE_TILE_PRODUCT AccumulateTileProductBaseline
#include "synthesis/engine/tile_product-inl.h"
#undef TESSARINE_TILE_PRODUCT
#undef TESSARINE_TILE_VECTORS
#undef TESSARINE_TILE_LANES

namespace tessarine::detail {
namespace {

using Product = void (*)(const double*, const double*, std::size_t, const double*, const double*, std::size_t,
                         std::size_t, std::size_t, double*);

Product BestProduct() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return &AccumulateTileProductAvx512;
  if (__builtin_cpu_supports("avx2")) return &AccumulateTileProductAvx2;
  return &AccumulateTileProductBaseline;
}

}  // namespace

void AccumulateTileProduct(const double* ar, const double* ai, std::size_t lda, const double* br, const double* bi,
                           std::size_t columns, std::size_t points, std::size_t rows, double* s) {
  static const Product product = BestProduct();
  product(ar, ai, lda, br, bi, columns, points, rows, s);
}

}  // namespace tessarine::detail

#include "synthesis/engine/separable_product.h"

#include <cstddef>

#define TESSARINE_SEPARABLE_PRODUCT AccumulateSeparableProductBaseline
#include "synthesis/engine/separable_product-inl.h"
#undef TESSARINE_SEPARABLE_PRODUCT

namespace tessarine::detail {
namespace {

using Product = void (*)(const double*, const double*, const double*, const double*, std::size_t, std::size_t,
                         double*, double*);

Product BestProduct() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return &AccumulateSeparableProductAvx512;
  if (__builtin_cpu_supports("avx2")) return &AccumulateSeparableProductAvx2;
  return &AccumulateSeparableProductBaseline;
}

}  // namespace

void AccumulateSeparableProduct(const double* xr, const double* xi, const double* zr, const double* zi,
                                std::size_t columns, std::size_t rows, double* tr, double* ti) {
  static const Product product = BestProduct();
  product(xr, xi, zr, zi, columns, rows, tr, ti);
}

}  // namespace tessarine::detail

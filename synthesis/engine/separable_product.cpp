/*
 * Compiles the baseline copy of the product loop, and sends each call to the copy that a table
 * gives for the best target.
 */
#include "synthesis/engine/separable_product.h"

#include <cstddef>

#define TESSARINE_SEPARABLE_PRODUCT AccumulateSeparableProductBaseline
#include "synthesis/engine/separable_product-inl.h"
#undef TESSARINE_SEPARABLE_PRODUCT

namespace tessarine::detail {

SeparableProduct* SeparableProductFor(SimdTarget target) {
#define TESSARINE_SEPARABLE_PRODUCT_COPY(Name, name, isa) &AccumulateSeparableProduct##Name,
  // Indexed by the target's value: baseline must be 0, the others in TESSARINE_SIMD_TARGETS order.
  static constexpr SeparableProduct* kCopies[kSimdTargetCount] = {
      &AccumulateSeparableProductBaseline, TESSARINE_SIMD_TARGETS(TESSARINE_SEPARABLE_PRODUCT_COPY)};
#undef TESSARINE_SEPARABLE_PRODUCT_COPY
  return kCopies[static_cast<std::size_t>(target)];
}

void AccumulateSeparableProduct(const double* xr, const double* xi, const double* zr, const double* zi,
                                std::size_t columns, std::size_t rows, double* tr, double* ti) {
  // Looked up on the first call only; initialisation of a local static is thread-safe, so workers
  // may race here.
  static SeparableProduct* const product = SeparableProductFor(BestSimdTarget());
  product(xr, xi, zr, zi, columns, rows, tr, ti);
}

}  // namespace tessarine::detail

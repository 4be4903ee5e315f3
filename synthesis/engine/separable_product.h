#pragma once

// The separable tier's inner loop: for one column of samples,
//   T(r) = sum over a < columns of X_a Z_a(r),  r < rows,
// with Z_a(r) at [a * rows + r], as two real sums, each part formed as
// t = t + (xr zr - xi zi) and t = t + (xr zi + xi zr) in that order.

#include "synthesis/detail/private_header.h"

#include <cstddef>

#include "synthesis/engine/simd_targets.h"

namespace tessarine::detail {

using SeparableProduct = void(const double* xr, const double* xi, const double* zr, const double* zi,
                              std::size_t columns, std::size_t rows, double* tr, double* ti);

// The copy of BestSimdTarget().
SeparableProduct AccumulateSeparableProduct;

// The copy compiled for the row; call it only where ProcessorRuns(target).
SeparableProduct* SeparableProductFor(SimdTarget target);

// Each copy: AccumulateSeparableProductBaseline, and one for each row of
// simd_targets.h in separable_product_<row>.cpp (AccumulateSeparableProductAvx2,
// AccumulateSeparableProductAvx512, ...).
SeparableProduct AccumulateSeparableProductBaseline;
#define TESSARINE_SEPARABLE_PRODUCT_COPY(Name, name, isa) SeparableProduct AccumulateSeparableProduct##Name;
TESSARINE_SIMD_TARGETS(TESSARINE_SEPARABLE_PRODUCT_COPY)
#undef TESSARINE_SEPARABLE_PRODUCT_COPY

}  // namespace tessarine::detail

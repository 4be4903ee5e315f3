#pragma once

// The tile tier's inner loop: for a tile of `columns` x `rows` samples and
// `points` points,
//   s[c * rows + r] += sum over p of (ar[c * lda + p] bi[p * rows + r] + ai[c * lda + p] br[p * rows + r]),
// the points taken in order, each term formed as (product + product) and added.

#include "synthesis/detail/private_header.h"

#include <cstddef>

#include "synthesis/engine/simd_targets.h"

namespace tessarine::detail {

using TileProduct = void(const double* ar, const double* ai, std::size_t lda, const double* br, const double* bi,
                         std::size_t columns, std::size_t points, std::size_t rows, double* s);

// The copy of BestSimdTarget().
TileProduct AccumulateTileProduct;

// The copy compiled for the row; call it only where ProcessorRuns(target).
TileProduct* TileProductFor(SimdTarget target);

// Each copy: AccumulateTileProductBaseline, and one for each row of
// simd_targets.h in tile_product_<row>.cpp (AccumulateTileProductAvx2,
// AccumulateTileProductAvx512, ...).
TileProduct AccumulateTileProductBaseline;
#define TESSARINE_TILE_PRODUCT_COPY(Name, name, isa) TileProduct AccumulateTileProduct##Name;
TESSARINE_SIMD_TARGETS(TESSARINE_TILE_PRODUCT_COPY)
#undef TESSARINE_TILE_PRODUCT_COPY

}  // namespace tessarine::detail

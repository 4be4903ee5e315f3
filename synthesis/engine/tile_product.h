#pragma once

// The tile tier's inner loop: for a tile of `columns` x `rows` samples and
// `points` points,
//   s[c * rows + r] += sum over p of (ar[c * lda + p] bi[p * rows + r] + ai[c * lda + p] br[p * rows + r]),
// the points taken in order, each term formed as (product + product) and added.

#include <cstddef>

namespace tessarine::detail {

// The fastest copy this processor runs.
void AccumulateTileProduct(const double* ar, const double* ai, std::size_t lda, const double* br, const double* bi,
                           std::size_t columns, std::size_t points, std::size_t rows, double* s);

// Each copy, for tests; the AVX2 and AVX-512 ones only where the processor has
// the instructions.
void AccumulateTileProductBaseline(const double* ar, const double* ai, std::size_t lda, const double* br,
                                   const double* bi, std::size_t columns, std::size_t points, std::size_t rows,
                                   double* s);
void AccumulateTileProductAvx2(const double* ar, const double* ai, std::size_t lda, const double* br,
                               const double* bi, std::size_t columns, std::size_t points, std::size_t rows, double* s);
void AccumulateTileProductAvx512(const double* ar, const double* ai, std::size_t lda, const double* br,
                                 const double* bi, std::size_t columns, std::size_t points, std::size_t rows,
                                 double* s);

}  // namespace tessarine::detail

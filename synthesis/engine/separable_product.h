#pragma once

// The separable tier's inner loop: for one column of samples,
//   T(r) = sum over a < columns of X_a Z_a(r),  r < rows,
// with Z_a(r) at [a * rows + r], as two real sums, each part formed as
// t = t + (xr zr - xi zi) and t = t + (xr zi + xi zr) in that order.

#include <cstddef>

namespace tessarine::detail {

// The fastest copy this processor runs.
void AccumulateSeparableProduct(const double* xr, const double* xi, const double* zr, const double* zi,
                                std::size_t columns, std::size_t rows, double* tr, double* ti);

// Each copy, for tests; the AVX2 and AVX-512 ones only where the processor
// has the instructions.
void AccumulateSeparableProductBaseline(const double* xr, const double* xi, const double* zr, const double* zi,
                                        std::size_t columns, std::size_t rows, double* tr, double* ti);
void AccumulateSeparableProductAvx2(const double* xr, const double* xi, const double* zr, const double* zi,
                                    std::size_t columns, std::size_t rows, double* tr, double* ti);
void AccumulateSeparableProductAvx512(const double* xr, const double* xi, const double* zr, const double* zi,
                                      std::size_t columns, std::size_t rows, double* tr, double* ti);

}  // namespace tessarine::detail

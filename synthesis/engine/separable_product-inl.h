// The separable product's loop, included once per instruction set inside a
// target region (see simd_targets.h), each time under another name. Rows are
// independent, so the loop over them vectorises at -O3; every operation keeps
// its order and its IEEE rounding, so all the copies give the same bits.

#include "synthesis/detail/private_header.h"

namespace tessarine::detail {

void TESSARINE_SEPARABLE_PRODUCT(const double* xr, const double* xi, const double* zr, const double* zi,
                                 std::size_t columns, std::size_t rows, double* tr, double* ti) {
  for (std::size_t r = 0; r < rows; ++r) {
    tr[r] = 0.0;
    ti[r] = 0.0;
  }
  for (std::size_t a = 0; a < columns; ++a) {
    const double cr = xr[a], ci = xi[a];
    const double* __restrict zra = zr + a * rows;
    const double* __restrict zia = zi + a * rows;
    double* __restrict outR = tr;
    double* __restrict outI = ti;
    for (std::size_t r = 0; r < rows; ++r) {
      outR[r] = outR[r] + (cr * zra[r] - ci * zia[r]);
      outI[r] = outI[r] + (cr * zia[r] + ci * zra[r]);
    }
  }
}

}  // namespace tessarine::detail

// One copy of the radix-2 butterfly stages (radix2_stages.h), named by
// TESSARINE_RADIX2_STAGES; included once per instruction set. The loop over
// the pairs of a block is plain code that the compiler vectorises (it needs
// the four rows as restrict parameters to see that they do not overlap); with
// contraction off every product and sum is rounded alone, as in the scalar
// loop, and the pairs are independent, so every copy gives the same bits.

#include "synthesis/detail/private_header.h"

#include <cstddef>

namespace tessarine::detail {
namespace {

inline void TESSARINE_RADIX2_BUTTERFLIES(double* __restrict xr, double* __restrict xi, double* __restrict yr,
                                         double* __restrict yi, const double* __restrict wr,
                                         const double* __restrict wi, std::size_t h, double sign) {
  for (std::size_t j = 0; j < h; ++j) {
    const double w_i = sign * wi[j];
    const double tr = wr[j] * yr[j] - w_i * yi[j];
    const double ti = wr[j] * yi[j] + w_i * yr[j];
    const double ar = xr[j], ai = xi[j];
    yr[j] = ar - tr;
    yi[j] = ai - ti;
    xr[j] = ar + tr;
    xi[j] = ai + ti;
  }
}

}  // namespace

void TESSARINE_RADIX2_STAGES(double* re, double* im, const double* wr, const double* wi, std::size_t n, double sign) {
  for (std::size_t h = 1; h < n; h *= 2) {
    for (std::size_t base = 0; base < n; base += 2 * h) {
      TESSARINE_RADIX2_BUTTERFLIES(re + base, im + base, re + base + h, im + base + h, wr + (h - 1), wi + (h - 1), h,
                                   sign);
    }
  }
}

}  // namespace tessarine::detail

// One copy of the radix-2 butterfly stages (radix2_stages.h), named by
// TESSARINE_RADIX2_STAGES; included once per instruction set. The loop over
// the pairs of a block is plain code that the compiler vectorises (it needs
// the four rows as restrict parameters to see that they do not overlap); with
// contraction off every product and sum is rounded alone, as in the scalar
// loop, and the pairs are independent, so every copy gives the same bits.
// The batched stages (TESSARINE_RADIX2_BATCH) run kRadix2Batch transforms at
// once, interleaved (element i of transform k at [i kRadix2Batch + k]): each
// pair's weight is one scalar for all of them, so the lanes are the
// transforms and every stage, h = 1 and 2 as well, runs whole vectors. Each
// lane does the very operations of the single transform's loop, in the same
// order, so a batched transform gives the single one's bits.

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

// The kRadix2Batch butterflies of one pair of rows of the interleaved array,
// all with the weight (w_r, w_i).
inline void TESSARINE_RADIX2_BATCH_PAIR(double* __restrict xr, double* __restrict xi, double* __restrict yr,
                                        double* __restrict yi, double w_r, double w_i) {
  for (std::size_t k = 0; k < kRadix2Batch; ++k) {
    const double tr = w_r * yr[k] - w_i * yi[k];
    const double ti = w_r * yi[k] + w_i * yr[k];
    const double ar = xr[k], ai = xi[k];
    yr[k] = ar - tr;
    yi[k] = ai - ti;
    xr[k] = ar + tr;
    xi[k] = ai + ti;
  }
}

// Four rows through two stages: (0, 1) and (2, 3) with weight a, then (0, 2)
// with b and (1, 3) with c; every butterfly the pair loop's operations.
inline void TESSARINE_RADIX2_BATCH_QUAD(double* __restrict r0, double* __restrict i0, double* __restrict r1,
                                        double* __restrict i1, double* __restrict r2, double* __restrict i2,
                                        double* __restrict r3, double* __restrict i3, double ar, double ai, double br,
                                        double bi, double cr, double ci) {
  for (std::size_t k = 0; k < kRadix2Batch; ++k) {
    double x0r = r0[k], x0i = i0[k], x1r = r1[k], x1i = i1[k], x2r = r2[k], x2i = i2[k], x3r = r3[k], x3i = i3[k];
    {
      const double tr = ar * x1r - ai * x1i;
      const double ti = ar * x1i + ai * x1r;
      x1r = x0r - tr;
      x1i = x0i - ti;
      x0r = x0r + tr;
      x0i = x0i + ti;
    }
    {
      const double tr = ar * x3r - ai * x3i;
      const double ti = ar * x3i + ai * x3r;
      x3r = x2r - tr;
      x3i = x2i - ti;
      x2r = x2r + tr;
      x2i = x2i + ti;
    }
    {
      const double tr = br * x2r - bi * x2i;
      const double ti = br * x2i + bi * x2r;
      x2r = x0r - tr;
      x2i = x0i - ti;
      x0r = x0r + tr;
      x0i = x0i + ti;
    }
    {
      const double tr = cr * x3r - ci * x3i;
      const double ti = cr * x3i + ci * x3r;
      x3r = x1r - tr;
      x3i = x1i - ti;
      x1r = x1r + tr;
      x1i = x1i + ti;
    }
    r0[k] = x0r;
    i0[k] = x0i;
    r1[k] = x1r;
    i1[k] = x1i;
    r2[k] = x2r;
    i2[k] = x2i;
    r3[k] = x3r;
    i3[k] = x3i;
  }
}

}  // namespace

void TESSARINE_RADIX2_BATCH(double* re, double* im, const double* wr, const double* wi, std::size_t n, double sign) {
  constexpr std::size_t B = kRadix2Batch;
  std::size_t h = 1;
  // Stages h and 2h in one pass: in each block of 4h rows, the quadruple
  // j, j + h, j + 2h, j + 3h takes stage h's butterflies (j, j + h) and
  // (j + 2h, j + 3h) with weight w_h[j], then stage 2h's (j, j + 2h) with
  // w_2h[j] and (j + h, j + 3h) with w_2h[j + h]: the pairs and weights of the
  // two stages, each butterfly as the pair loop forms it, only without the
  // trip to memory between them.
  for (; 4 * h <= n; h *= 4) {
    for (std::size_t base = 0; base < n; base += 4 * h) {
      for (std::size_t j = 0; j < h; ++j) {
        const std::size_t p0 = (base + j) * B, p1 = p0 + h * B, p2 = p1 + h * B, p3 = p2 + h * B;
        TESSARINE_RADIX2_BATCH_QUAD(re + p0, im + p0, re + p1, im + p1, re + p2, im + p2, re + p3, im + p3,
                                    wr[h - 1 + j], sign * wi[h - 1 + j], wr[2 * h - 1 + j], sign * wi[2 * h - 1 + j],
                                    wr[2 * h - 1 + j + h], sign * wi[2 * h - 1 + j + h]);
      }
    }
  }
  // An odd number of stages leaves the last one, h = n / 2.
  for (; h < n; h *= 2) {
    for (std::size_t base = 0; base < n; base += 2 * h) {
      for (std::size_t j = 0; j < h; ++j) {
        const std::size_t x = (base + j) * B, y = (base + j + h) * B;
        TESSARINE_RADIX2_BATCH_PAIR(re + x, im + x, re + y, im + y, wr[h - 1 + j], sign * wi[h - 1 + j]);
      }
    }
  }
}

void TESSARINE_RADIX2_STAGES(double* re, double* im, const double* wr, const double* wi, std::size_t n, double sign) {
  for (std::size_t h = 1; h < n; h *= 2) {
    for (std::size_t base = 0; base < n; base += 2 * h) {
      TESSARINE_RADIX2_BUTTERFLIES(re + base, im + base, re + base + h, im + base + h, wr + (h - 1), wi + (h - 1), h,
                                   sign);
    }
  }
}

}  // namespace tessarine::detail

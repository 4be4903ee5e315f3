// The tile product's loop, included once per instruction set inside a target
// region (see simd_target.h), each time under another name. Four columns share
// each load of B; the rows vectorise at -O3. Every operation keeps its order
// and its IEEE rounding, so all the copies give the same bits.

namespace tessarine::detail {
namespace {

// Four columns' sums over the rows, for one point.
[[gnu::always_inline]] inline void AddPointToFourColumns(double* __restrict s0, double* __restrict s1,
                                                         double* __restrict s2, double* __restrict s3,
                                                         const double* __restrict bip, const double* __restrict brp,
                                                         const double (&a)[8], std::size_t rows) {
  for (std::size_t r = 0; r < rows; ++r) {
    const double x = bip[r], y = brp[r];
    s0[r] = s0[r] + (a[0] * x + a[1] * y);
    s1[r] = s1[r] + (a[2] * x + a[3] * y);
    s2[r] = s2[r] + (a[4] * x + a[5] * y);
    s3[r] = s3[r] + (a[6] * x + a[7] * y);
  }
}

[[gnu::always_inline]] inline void AddPointToOneColumn(double* __restrict sc, const double* __restrict bip,
                                                       const double* __restrict brp, double acr, double aci,
                                                       std::size_t rows) {
  for (std::size_t r = 0; r < rows; ++r) sc[r] = sc[r] + (acr * bip[r] + aci * brp[r]);
}

}  // namespace

void TESSARINE_TILE_PRODUCT(const double* ar, const double* ai, std::size_t lda, const double* br, const double* bi,
                            std::size_t columns, std::size_t points, std::size_t rows, double* s) {
  std::size_t c = 0;
  for (; c + 4 <= columns; c += 4) {
    double* s0 = s + c * rows;
    for (std::size_t p = 0; p < points; ++p) {
      const double a[8] = {ar[c * lda + p],       ai[c * lda + p],       ar[(c + 1) * lda + p], ai[(c + 1) * lda + p],
                           ar[(c + 2) * lda + p], ai[(c + 2) * lda + p], ar[(c + 3) * lda + p], ai[(c + 3) * lda + p]};
      AddPointToFourColumns(s0, s0 + rows, s0 + 2 * rows, s0 + 3 * rows, bi + p * rows, br + p * rows, a, rows);
    }
  }
  for (; c < columns; ++c) {
    for (std::size_t p = 0; p < points; ++p) {
      AddPointToOneColumn(s + c * rows, bi + p * rows, br + p * rows, ar[c * lda + p], ai[c * lda + p], rows);
    }
  }
}

}  // namespace tessarine::detail

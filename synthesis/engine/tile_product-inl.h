// The tile product's loop, included once per instruction set inside a target
// region (see simd_target.h), each time under another name, with
// TESSARINE_TILE_LANES doubles to a vector. The heart keeps a block of four
// columns by two vectors of rows in registers while it runs through the
// points; the rows past the last such block go through a plain loop. Either
// way every sum s[c][r] takes its points in order, each as
// s = s + (ar bi + ai br) with IEEE rounding and nothing fused, so all the
// copies give the same bits.

#include <cstring>

namespace tessarine::detail {
namespace {

using TileVector = double __attribute__((vector_size(TESSARINE_TILE_LANES * sizeof(double))));

[[gnu::always_inline]] inline TileVector LoadTileVector(const double* p) {
  TileVector v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

[[gnu::always_inline]] inline void StoreTileVector(double* p, TileVector v) { std::memcpy(p, &v, sizeof v); }

// Four columns from c, rows [r, r + 2 lanes), all points.
[[gnu::always_inline]] inline void FourColumnsTwoVectors(const double* ar, const double* ai, std::size_t lda,
                                                         const double* br, const double* bi, std::size_t points,
                                                         std::size_t rows, double* s, std::size_t c, std::size_t r) {
  constexpr std::size_t lanes = TESSARINE_TILE_LANES;
  TileVector acc[4][2];
  for (std::size_t k = 0; k < 4; ++k) {
    acc[k][0] = LoadTileVector(s + (c + k) * rows + r);
    acc[k][1] = LoadTileVector(s + (c + k) * rows + r + lanes);
  }
  for (std::size_t p = 0; p < points; ++p) {
    const TileVector x0 = LoadTileVector(bi + p * rows + r), x1 = LoadTileVector(bi + p * rows + r + lanes);
    const TileVector y0 = LoadTileVector(br + p * rows + r), y1 = LoadTileVector(br + p * rows + r + lanes);
    for (std::size_t k = 0; k < 4; ++k) {
      const double a = ar[(c + k) * lda + p], b = ai[(c + k) * lda + p];
      acc[k][0] = acc[k][0] + (a * x0 + b * y0);
      acc[k][1] = acc[k][1] + (a * x1 + b * y1);
    }
  }
  for (std::size_t k = 0; k < 4; ++k) {
    StoreTileVector(s + (c + k) * rows + r, acc[k][0]);
    StoreTileVector(s + (c + k) * rows + r + lanes, acc[k][1]);
  }
}

// One column, rows [r0, rows), all points.
[[gnu::always_inline]] inline void OneColumnRest(const double* ar, const double* ai, std::size_t lda,
                                                 const double* br, const double* bi, std::size_t points,
                                                 std::size_t rows, double* s, std::size_t c, std::size_t r0) {
  for (std::size_t p = 0; p < points; ++p) {
    const double a = ar[c * lda + p], b = ai[c * lda + p];
    for (std::size_t r = r0; r < rows; ++r) s[c * rows + r] = s[c * rows + r] + (a * bi[p * rows + r] + b * br[p * rows + r]);
  }
}

}  // namespace

void TESSARINE_TILE_PRODUCT(const double* ar, const double* ai, std::size_t lda, const double* br, const double* bi,
                            std::size_t columns, std::size_t points, std::size_t rows, double* s) {
  constexpr std::size_t block = 2 * TESSARINE_TILE_LANES;
  const std::size_t blockedRows = rows / block * block;
  std::size_t c = 0;
  for (; c + 4 <= columns; c += 4) {
    for (std::size_t r = 0; r < blockedRows; r += block) FourColumnsTwoVectors(ar, ai, lda, br, bi, points, rows, s, c, r);
    for (std::size_t k = 0; k < 4; ++k) OneColumnRest(ar, ai, lda, br, bi, points, rows, s, c + k, blockedRows);
  }
  for (; c < columns; ++c) OneColumnRest(ar, ai, lda, br, bi, points, rows, s, c, 0);
}

}  // namespace tessarine::detail

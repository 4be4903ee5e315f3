// The tile product's loop, included once per instruction set inside a target
// region (see simd_targets.h), each time under another name, with
// TESSARINE_TILE_LANES doubles to a vector and blocks of TESSARINE_TILE_VECTORS
// (2 or 4) vectors of rows. The heart keeps a block of four columns by that
// many vectors of rows in registers while it runs through the points; narrower
// blocks take the columns and rows left over, and the rows past the last whole
// vector go through a plain loop. Every sum s[c][r] takes its points in order,
// each as s = s + (ar bi + ai br) with IEEE rounding and nothing fused, so all
// the copies give the same bits.
//
// Why four vectors where there are 32 registers: each point costs two
// broadcasts of the column factors per column. With two vectors of rows they
// are a quarter of the loop's vector work and the loop ran at about 80% of the
// core's peak on Zen 4, behind OpenBLAS's dgemm on the same shapes; with four
// they are an eighth, and it runs level with it (bench/tiers_bench). AVX2 has
// 16 registers, which four columns by four vectors would not fit.

#include "synthesis/detail/private_header.h"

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

// K columns from c by V vectors of rows from r, all points, the sums held in
// registers while the points go by: each point costs V loads of each row
// factor and 2 K broadcasts for 4 K V vector operations. The loops over k and
// v are unrolled whole on purpose: left as loops, GCC 12 kept the sums in a
// stack array and went through memory at every point.
template <std::size_t K, std::size_t V>
[[gnu::always_inline]] inline void ColumnsByVectors(const double* ar, const double* ai, std::size_t lda,
                                                    const double* br, const double* bi, std::size_t points,
                                                    std::size_t rows, double* s, std::size_t c, std::size_t r) {
  constexpr std::size_t lanes = TESSARINE_TILE_LANES;
  TileVector acc[K][V];
#pragma GCC unroll 16
  for (std::size_t k = 0; k < K; ++k)
#pragma GCC unroll 4
    for (std::size_t v = 0; v < V; ++v) acc[k][v] = LoadTileVector(s + (c + k) * rows + r + v * lanes);
  for (std::size_t p = 0; p < points; ++p) {
    TileVector x[V], y[V];
#pragma GCC unroll 4
    for (std::size_t v = 0; v < V; ++v) {
      x[v] = LoadTileVector(bi + p * rows + r + v * lanes);
      y[v] = LoadTileVector(br + p * rows + r + v * lanes);
    }
#pragma GCC unroll 16
    for (std::size_t k = 0; k < K; ++k) {
      const double a = ar[(c + k) * lda + p], b = ai[(c + k) * lda + p];
#pragma GCC unroll 4
      for (std::size_t v = 0; v < V; ++v) acc[k][v] = acc[k][v] + (a * x[v] + b * y[v]);
    }
  }
#pragma GCC unroll 16
  for (std::size_t k = 0; k < K; ++k)
#pragma GCC unroll 4
    for (std::size_t v = 0; v < V; ++v) StoreTileVector(s + (c + k) * rows + r + v * lanes, acc[k][v]);
}

// One column, rows [r0, rows), all points: the rows a whole vector no longer
// covers.
[[gnu::always_inline]] inline void OneColumnRest(const double* ar, const double* ai, std::size_t lda, const double* br,
                                                 const double* bi, std::size_t points, std::size_t rows, double* s,
                                                 std::size_t c, std::size_t r0) {
  for (std::size_t p = 0; p < points; ++p) {
    const double a = ar[c * lda + p], b = ai[c * lda + p];
    for (std::size_t r = r0; r < rows; ++r)
      s[c * rows + r] = s[c * rows + r] + (a * bi[p * rows + r] + b * br[p * rows + r]);
  }
}

// K columns from c, every row.
template <std::size_t K>
[[gnu::always_inline]] inline void Columns(const double* ar, const double* ai, std::size_t lda, const double* br,
                                           const double* bi, std::size_t points, std::size_t rows, double* s,
                                           std::size_t c) {
  constexpr std::size_t lanes = TESSARINE_TILE_LANES;
  std::size_t r = 0;
  if constexpr (TESSARINE_TILE_VECTORS == 4)
    for (; r + 4 * lanes <= rows; r += 4 * lanes) ColumnsByVectors<K, 4>(ar, ai, lda, br, bi, points, rows, s, c, r);
  for (; r + 2 * lanes <= rows; r += 2 * lanes) ColumnsByVectors<K, 2>(ar, ai, lda, br, bi, points, rows, s, c, r);
  if (r + lanes <= rows) {
    ColumnsByVectors<K, 1>(ar, ai, lda, br, bi, points, rows, s, c, r);
    r += lanes;
  }
  if (r < rows)
    for (std::size_t k = 0; k < K; ++k) OneColumnRest(ar, ai, lda, br, bi, points, rows, s, c + k, r);
}

}  // namespace

void TESSARINE_TILE_PRODUCT(const double* ar, const double* ai, std::size_t lda, const double* br, const double* bi,
                            std::size_t columns, std::size_t points, std::size_t rows, double* s) {
  std::size_t c = 0;
  for (; c + 4 <= columns; c += 4) Columns<4>(ar, ai, lda, br, bi, points, rows, s, c);
  switch (columns - c) {
    case 3:
      Columns<3>(ar, ai, lda, br, bi, points, rows, s, c);
      break;
    case 2:
      Columns<2>(ar, ai, lda, br, bi, points, rows, s, c);
      break;
    case 1:
      Columns<1>(ar, ai, lda, br, bi, points, rows, s, c);
      break;
    default:
      break;
  }
}

}  // namespace tessarine::detail

// The peer every tier report is measured against: the direct sum a user
// writes with OpenMP in an afternoon, in double, built with -O3 -march=native
// and the compiler's default contraction, nothing of tessarine's. It keeps
// the sign of the sum of sines, as the hologram does.

#include "bench/direct_sum_peer.h"

#include <cmath>

void PeerDirectSum(const double* xo, const double* yo, int points, const double* xs, int columns, const double* ys,
                   int rows, double k, double focus, int threads, unsigned char* white) {
  const double focusSquared = focus * focus;
#pragma omp parallel for schedule(dynamic) num_threads(threads)
  for (int c = 0; c < columns; ++c) {
    for (int r = 0; r < rows; ++r) {
      double sum = 0.0;
      for (int p = 0; p < points; ++p) {
        const double dx = xo[p] - xs[c], dy = yo[p] - ys[r];
        sum += std::sin(k * std::sqrt(dx * dx + dy * dy + focusSquared));
      }
      white[static_cast<long>(c) * rows + r] = sum > 0.0;
    }
  }
}

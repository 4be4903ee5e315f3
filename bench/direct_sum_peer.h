#pragma once

// The direct sum a skilled user writes to check or replace tessarine's
// point-source model: OpenMP over the columns, the rows of a column in vector
// lanes, a vectorised sine of its own, every term computed. Built with -O3
// -march=native and fused multiply-adds (bench/CMakeLists.txt), none of the
// library's rules: it is what tessarine's tiers are measured against.
//
// white[c * rows + r] is whether sum_p sin(k sqrt((xo_p - x_c)^2 + (yo_p - y_r)^2 + F^2)) > 0,
// the imaginary part of the field the program sums, whose sign colours the
// sample.

namespace tessarine::bench {

// In double: the phase k d of each term to within a few units in its last
// place, the sine to within about 1e-16. Its signs differ from the program's
// only where the sum itself is within rounding of zero.
void PeerDirectSumDouble(const double* xo, const double* yo, int points, const double* xs, int columns,
                         const double* ys, int rows, double k, double focus, int threads, unsigned char* white);

// In float, twice the lanes: the positions rounded to float, the distance
// carried as d - F = rho^2 / (F + d) so that float keeps its bits where the
// phase needs them, k F reduced once in double. On a 300 mm object its
// phases are 0.01 rad off (root mean square; 0.08 at worst), so some signs
// differ from the program's: the bench counts them.
void PeerDirectSumFloat(const double* xo, const double* yo, int points, const double* xs, int columns, const double* ys,
                        int rows, double k, double focus, int threads, unsigned char* white);

// The instruction set the peer was built for on this machine: "avx512",
// "avx2" or "scalar".
const char* PeerInstructionSet();

}  // namespace tessarine::bench

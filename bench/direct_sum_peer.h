#pragma once

// A plain OpenMP direct sum of point-source phases, for comparison: white[c *
// rows + r] is whether sum_p sin(k sqrt((xo - x_c)^2 + (yo - y_r)^2 + F^2)) > 0.
void PeerDirectSum(const double* xo, const double* yo, int points, const double* xs, int columns, const double* ys,
                   int rows, double k, double focus, int threads, unsigned char* white);

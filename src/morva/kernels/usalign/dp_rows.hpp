// The vectorisable passes of one row of the alignment dynamic programming, compiled for
// AVX2 as well as the baseline instruction set and chosen at load time. No fused
// multiply-add is used, so both versions give identical results.
#pragma once

#include <cstdint>

namespace morva::usalign {

// s[j] = 1 / (1 + |p - y_j|^2 * inv_d2) for j < n, with y in coordinate arrays.
void closeness_row(const double* yx, const double* yy, const double* yz, int n, double px, double py, double pz,
                   double inv_d2, double* s);

// For j in 1..n: the better of the diagonal move (prev[j-1] + s[j-1]) and the vertical one
// (prev[j] + prev_pen[j]) into m[j], and md[j] all ones when the diagonal wins (ties too).
void diagonal_or_vertical(const double* prev, const double* prev_pen, const double* s, int n, double* m,
                          int64_t* md);

// For j in 1..n with free gaps: the move into each cell of the finished row cur.
void moves_with_free_gaps(const double* cur, const double* m, const int64_t* md, int n, uint8_t* dir);

}  // namespace morva::usalign

// The vectorisable passes of one row of the alignment dynamic programming, compiled for
// AVX2 as well as the baseline instruction set and chosen at load time. The matrix is kept
// in single precision, as TM-align keeps it; no fused multiply-add is used, so both
// versions give identical results.
#pragma once

#include <cstdint>

namespace morva::usalign {

// s[j] = 1 / (1 + |p - y_j|^2 / d02), computed as d02 / (d02 + |p - y_j|^2), for j < n,
// with y in coordinate arrays.
void closeness_row(const float* yx, const float* yy, const float* yz, int n, float px, float py, float pz, float d02,
                   float* s);

// For j in 1..n: the better of the diagonal move (prev[j-1] + s[j-1]) and the vertical one
// (prev[j] + prev_pen[j]) into m[j], and md[j] all ones when the diagonal wins (ties too).
void diagonal_or_vertical(const float* prev, const float* prev_pen, const float* s, int n, float* m, int32_t* md);

}  // namespace morva::usalign

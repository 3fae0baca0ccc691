// The vectorisable passes of one row of the alignment dynamic programming, compiled for
// AVX2 as well as the baseline instruction set and chosen at load time. The matrix is kept
// in single precision, as TM-align keeps it; no fused multiply-add is used, so both
// versions give identical results.
#pragma once

#include <bit>
#include <cstdint>

namespace morva::usalign {

// s[j] = 1 / (1 + |p - y_j|^2 / d02), computed as d02 / (d02 + |p - y_j|^2), for j < n,
// with y in coordinate arrays.
void closeness_row(const float* yx, const float* yy, const float* yz, int n, float px, float py, float pz, float d02,
                   float* s);

// The integer with the same order among floats as v has (v neither NaN nor -0.0): the bits
// of a positive float, the magnitude's bits turned over for a negative one. Its own inverse.
inline int32_t order_key(int32_t bits) { return bits ^ ((bits >> 31) & 0x7fffffff); }
inline int32_t order_key(float v) { return order_key(std::bit_cast<int32_t>(v)); }

// For j in 1..n: the better of the diagonal move (prev[j-1] + s[j-1]) and the vertical one
// (prev[j] + prev_pen[j]) into m[j], and md[j] all ones when the diagonal wins (ties too).
// For the horizontal moves along the row, as order keys: the least value that a value
// carried from the left must reach to win over m[j] (ties go to the vertical move, not to
// the diagonal one) into win[j], and the value that the cell passes on to the right when
// it wins (m[j], less the gap-opening penalty after a diagonal move) into restart[j].
void diagonal_or_vertical(const float* prev, const float* prev_pen, const float* s, int n, float gap_open, float* m,
                          int32_t* md, int32_t* win, int32_t* restart);

// The row's cells once the horizontal moves are known (left[j] all ones where the move from
// the left wins, carried[j] the order key of the value carried out of cell j): best values
// into cur, the penalty a gap opened from each cell would pay into cur_pen, and the moves
// into dir (0 diagonal, 1 vertical, 2 horizontal).
void gap_open_row(const float* m, const int32_t* md, const int32_t* left, const int32_t* carried, int n,
                  float gap_open, float* cur, float* cur_pen, uint8_t* dir);

}  // namespace morva::usalign

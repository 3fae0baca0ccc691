/*
 * Builds one row of the alignment recurrence as loops with no dependence between cells, so each
 * vectorises; GlobalDp::align runs diagonal_or_vertical, then its own scan over win and restart,
 * then gap_open_row.
 */
#include "morva/kernels/usalign/dp_rows.hpp"

#include "morva/kernels/usalign/simd_clones.hpp"

namespace morva::usalign {

MORVA_SIMD_CLONES
void closeness_row(const float* __restrict yx, const float* __restrict yy, const float* __restrict yz, int n,
                   float px, float py, float pz, float d02, float* __restrict s) {
  for (int j = 0; j < n; ++j) {
    const float dx = px - yx[j], dy = py - yy[j], dz = pz - yz[j];
    s[j] = d02 / (d02 + (dx * dx + dy * dy + dz * dz));
  }
}

MORVA_SIMD_CLONES
void diagonal_or_vertical(const float* __restrict prev, const float* __restrict prev_pen, const float* __restrict s,
                          int n, float gap_open, float* __restrict m, int32_t* __restrict md,
                          int32_t* __restrict win, int32_t* __restrict restart) {
  for (int j = 1; j <= n; ++j) {
    const float d = prev[j - 1] + s[j - 1];
    const float h = prev[j] + prev_pen[j];
    const bool diag = d >= h;
    const float mj = diag ? d : h;
    m[j] = mj;
    md[j] = diag ? -1 : 0;
    // md is -1 after a diagonal win, which makes the threshold key + 1: a carried value must beat
    // a diagonal strictly but need only equal a vertical one.
    win[j] = order_key(mj) - md[j];
    restart[j] = order_key(mj + (diag ? gap_open : 0.0f));
  }
}

MORVA_SIMD_CLONES
void gap_open_row(const float* __restrict m, const int32_t* __restrict md, const int32_t* __restrict left,
                  const int32_t* __restrict carried, int n, float gap_open, float* __restrict cur,
                  float* __restrict cur_pen, uint8_t* __restrict dir) {
  for (int j = 1; j <= n; ++j) {
    // order_key is its own inverse, so this turns the carried key back into float bits.
    const float run = std::bit_cast<float>(order_key(carried[j]));
    const bool l = left[j] != 0, diag = md[j] != 0;
    cur[j] = l ? run : m[j];
    // Only a cell holding an aligned pair, not overtaken from the left, makes the next gap pay.
    cur_pen[j] = (!l && diag) ? gap_open : 0.0f;
    dir[j] = static_cast<uint8_t>(l ? 2 : (diag ? 0 : 1));
  }
}

}  // namespace morva::usalign

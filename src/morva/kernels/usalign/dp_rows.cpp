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
                          int n, float* __restrict m, int32_t* __restrict md) {
  for (int j = 1; j <= n; ++j) {
    const float d = prev[j - 1] + s[j - 1];
    const float h = prev[j] + prev_pen[j];
    const bool diag = d >= h;
    m[j] = diag ? d : h;
    md[j] = diag ? -1 : 0;
  }
}

MORVA_SIMD_CLONES
void moves_with_free_gaps(const float* __restrict cur, const float* __restrict m, const int32_t* __restrict md, int n,
                          uint8_t* __restrict dir) {
  // 2 (left) when the horizontal move wins or ties a vertical one, else 0 (diagonal) or
  // 1 (vertical).
  for (int j = 1; j <= n; ++j) {
    const float v = cur[j - 1];
    const int32_t left = -static_cast<int32_t>(v > m[j]) | (-static_cast<int32_t>(v == m[j]) & ~md[j]);
    dir[j] = static_cast<uint8_t>((left & 2) | (~left & ~md[j] & 1));
  }
}

}  // namespace morva::usalign

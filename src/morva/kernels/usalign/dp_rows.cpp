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

}  // namespace morva::usalign

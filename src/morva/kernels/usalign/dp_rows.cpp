#include "morva/kernels/usalign/dp_rows.hpp"

#include "morva/kernels/usalign/simd_clones.hpp"

namespace morva::usalign {

MORVA_SIMD_CLONES
void closeness_row(const double* __restrict yx, const double* __restrict yy, const double* __restrict yz, int n,
                   double px, double py, double pz, double inv_d2, double* __restrict s) {
  for (int j = 0; j < n; ++j) {
    const double dx = px - yx[j], dy = py - yy[j], dz = pz - yz[j];
    s[j] = 1.0 / (1.0 + (dx * dx + dy * dy + dz * dz) * inv_d2);
  }
}

MORVA_SIMD_CLONES
void diagonal_or_vertical(const double* __restrict prev, const double* __restrict prev_pen,
                          const double* __restrict s, int n, double* __restrict m, int64_t* __restrict md) {
  for (int j = 1; j <= n; ++j) {
    const double d = prev[j - 1] + s[j - 1];
    const double h = prev[j] + prev_pen[j];
    const bool diag = d >= h;
    m[j] = diag ? d : h;
    md[j] = diag ? -1 : 0;
  }
}

MORVA_SIMD_CLONES
void moves_with_free_gaps(const double* __restrict cur, const double* __restrict m, const int64_t* __restrict md,
                          int n, uint8_t* __restrict dir) {
  // 2 (left) when the horizontal move wins or ties a vertical one, else 0 (diagonal) or
  // 1 (vertical).
  for (int j = 1; j <= n; ++j) {
    const double v = cur[j - 1];
    const int64_t left = -static_cast<int64_t>(v > m[j]) | (-static_cast<int64_t>(v == m[j]) & ~md[j]);
    dir[j] = static_cast<uint8_t>((left & 2) | (~left & ~md[j] & 1));
  }
}

}  // namespace morva::usalign

/*
 * Turns one TM-align run into a distance: call aligns a against b, and usalign_distance picks one
 * TM-score by norm_mode and subtracts it from one.
 */
#include "morva/kernels/usalign/kernel.hpp"

#include <algorithm>
#include <cmath>

namespace morva {

float usalign_distance(int status, float tm1, float tm2, uint8_t norm_mode) {
  if (status != 0) return 1.0f;
  float m;
  switch (norm_mode) {
    case static_cast<uint8_t>(NormMode::Min):
      m = std::isnan(tm1) ? tm2 : std::isnan(tm2) ? tm1 : std::min(tm1, tm2);
      break;
    case static_cast<uint8_t>(NormMode::Query):
      m = tm1;
      break;
    // Target and any unlisted mode value both take tm2.
    default:
      m = tm2;
      break;
  }
  return 1.0f - m;
}

float USAlignKernel::call(const PdbStructure& a, const PdbStructure& b) const {
  float tm1 = 0.0f, tm2 = 0.0f, rmsd = 0.0f;
  int n_aligned = 0;
  const int status = usalign_align_structures(a.record(), b.record(), &tm1, &tm2, &rmsd, &n_aligned, fast ? 1 : 0);
  return usalign_distance(status, tm1, tm2, norm_mode);
}

}  // namespace morva

#include "morva/kernels/molecules/tanimoto_counts.hpp"

#include "morva/core/errors.hpp"

namespace morva {

IntersectionThreshold::IntersectionThreshold(float threshold, uint64_t max_sum) {
  require(max_sum <= kMaxSum, "intersection threshold table too large");
  table_.resize(max_sum + 1);
  for (uint64_t s = 0; s <= max_sum; ++s) {
    // Any split of s into two counts gives the same distance for a given c; take c and s - c.
    const auto passes = [&](uint64_t c) {
      return tanimoto_from_counts(static_cast<uint32_t>(c), static_cast<uint32_t>(c), static_cast<uint32_t>(s - c)) <
             threshold;
    };
    uint64_t lo = 0, hi = s / 2 + 1;  // the answer lies in [lo, hi]; hi means "none"
    while (lo < hi) {
      const uint64_t mid = lo + (hi - lo) / 2;
      if (passes(mid))
        hi = mid;
      else
        lo = mid + 1;
    }
    table_[s] = static_cast<uint32_t>(lo);
  }
}

}  // namespace morva

#include "morva/kernels/molecules/tanimoto.hpp"

#include <bit>

namespace morva {

// The baseline x86-64 target has no popcount instruction; let the loader pick the
// clone for the running CPU.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(MORVA_NO_TARGET_CLONES)
__attribute__((target_clones("popcnt", "default")))
#endif
uint32_t and_popcount(const uint64_t* a, const uint64_t* b, size_t n) {
  // Four independent sums keep the popcount unit busy; the u32 total wraps like the
  // word-by-word u32 sum would.
  uint64_t t0 = 0, t1 = 0, t2 = 0, t3 = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    t0 += static_cast<uint64_t>(std::popcount(a[i] & b[i]));
    t1 += static_cast<uint64_t>(std::popcount(a[i + 1] & b[i + 1]));
    t2 += static_cast<uint64_t>(std::popcount(a[i + 2] & b[i + 2]));
    t3 += static_cast<uint64_t>(std::popcount(a[i + 3] & b[i + 3]));
  }
  for (; i < n; ++i) t0 += static_cast<uint64_t>(std::popcount(a[i] & b[i]));
  return static_cast<uint32_t>(t0 + t1 + t2 + t3);
}

}  // namespace morva

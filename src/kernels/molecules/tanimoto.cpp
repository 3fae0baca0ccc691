#include "kernels/molecules/tanimoto.hpp"

#include <bit>

namespace morva {

// The baseline x86-64 target has no popcount instruction; let the loader pick the
// clone for the running CPU.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("popcnt", "default")))
#endif
uint32_t and_popcount(const uint64_t* a, const uint64_t* b, size_t n) {
  uint32_t total = 0;
  for (size_t i = 0; i < n; ++i) total += static_cast<uint32_t>(std::popcount(a[i] & b[i]));
  return total;
}

}  // namespace morva

/*
 * Bodies of the membership renumbering and of the bounded and unit random draws declared in the
 * header.
 */
#include "core/leiden/utils.hpp"

namespace morva {

uint32_t reindex_membership(std::vector<uint32_t>& membership, uint64_t n) {
  constexpr uint32_t kUnseen = UINT32_MAX;
  // number maps an old label to its new id, or kUnseen; for example {5, 2, 5} with n = 6 becomes
  // {0, 1, 0} and returns 2.
  std::vector<uint32_t> number(n, kUnseen);
  uint32_t next = 0;
  for (uint32_t& label : membership) {
    require(label < n, "membership label not below the node count");
    if (number[label] == kUnseen) number[label] = next++;
    label = number[label];
  }
  return next;
}

uint64_t RandomSource::below(uint64_t bound) {
  require(bound > 0, "empty range for a random draw");
  // The high 64 bits of the 128-bit product are the draw, and rejection is only needed when the
  // low half falls below bound.
  unsigned __int128 p = static_cast<unsigned __int128>(next_u64()) * bound;
  uint64_t low = static_cast<uint64_t>(p);
  if (low < bound) {
    // This is 2^64 mod bound, computed in 64-bit arithmetic; low halves under it are the biased
    // ones and are redrawn.
    uint64_t threshold = (0 - bound) % bound;
    while (low < threshold) {
      p = static_cast<unsigned __int128>(next_u64()) * bound;
      low = static_cast<uint64_t>(p);
    }
  }
  return static_cast<uint64_t>(p >> 64);
}

// The top 53 bits are scaled by 2^-53, so the results run from 0 up to 1 - 2^-53 in steps of
// 2^-53.
double RandomSource::unit() { return static_cast<double>(next_u64() >> 11) * 0x1.0p-53; }

}  // namespace morva

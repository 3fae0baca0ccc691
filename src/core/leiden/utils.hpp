// Small pieces shared by the graph algorithms: membership renumbering, a flat bit set, a
// type-erased source of random bits with the bounded draws built on it, and message text.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.hpp"

namespace morva {

// Gives each distinct label, at its first appearance, the next number from 0 upward and
// returns how many there are. Every label must be below n.
uint32_t reindex_membership(std::vector<uint32_t>& membership, uint64_t n);

class Bitset {
 public:
  explicit Bitset(uint64_t size = 0) : words_((size + 63) / 64, 0) {}
  bool test(uint64_t i) const { return (words_[i >> 6] >> (i & 63)) & 1u; }
  void set(uint64_t i) { words_[i >> 6] |= uint64_t{1} << (i & 63); }
  void reset(uint64_t i) { words_[i >> 6] &= ~(uint64_t{1} << (i & 63)); }

 private:
  std::vector<uint64_t> words_;
};

// Any generator with `uint64_t next_u64()` can lend itself here; the algorithms stay
// non-templated and the draws are cheap next to the row scans they sit between.
class RandomSource {
 public:
  template <class Gen>
  explicit RandomSource(Gen& gen)
      : state_(&gen), next_(+[](void* s) -> uint64_t { return static_cast<Gen*>(s)->next_u64(); }) {}
  uint64_t next_u64() { return next_(state_); }

  // Uniform in [0, bound), bound > 0 (Lemire's multiply-and-reject).
  uint64_t below(uint64_t bound);
  // Uniform in [0, 1) with 53 random bits.
  double unit();
  // Uniform random permutation in place (Fisher-Yates).
  template <class T>
  void shuffle(std::vector<T>& items) {
    for (uint64_t i = items.size(); i > 1; --i) std::swap(items[i - 1], items[below(i)]);
  }

 private:
  void* state_;
  uint64_t (*next_)(void*);
};

template <class... Parts>
std::string concat_text(const Parts&... parts) {
  std::ostringstream os;
  (os << ... << parts);
  return os.str();
}

}  // namespace morva

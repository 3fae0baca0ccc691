// Small pieces shared by the graph algorithms: membership renumbering, a flat bit set, a
// type-erased source of random bits, and message text.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "morva/core/errors.hpp"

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

// Any generator with `next_u32()` and `next_u64()` can lend itself here, so the
// algorithms stay non-templated; the draws are cheap next to the row scans around them.
// It satisfies the generator interface of core/random.hpp, whose draws and shuffle apply.
class RandomBits {
 public:
  template <class Gen>
  explicit RandomBits(Gen& gen)
      : state_(&gen),
        next32_(+[](void* s) -> uint32_t { return static_cast<Gen*>(s)->next_u32(); }),
        next64_(+[](void* s) -> uint64_t { return static_cast<Gen*>(s)->next_u64(); }) {}
  uint32_t next_u32() { return next32_(state_); }
  uint64_t next_u64() { return next64_(state_); }

 private:
  void* state_;
  uint32_t (*next32_)(void*);
  uint64_t (*next64_)(void*);
};

template <class... Parts>
std::string concat_text(const Parts&... parts) {
  std::ostringstream os;
  (os << ... << parts);
  return os.str();
}

}  // namespace morva

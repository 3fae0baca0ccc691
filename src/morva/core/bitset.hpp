// A flat, fixed-size set of bit flags.
#pragma once

#include <cstdint>
#include <vector>

namespace morva {

class Bitset {
 public:
  explicit Bitset(uint64_t size = 0) : words_((size + 63) / 64, 0) {}
  bool test(uint64_t i) const { return (words_[i >> 6] >> (i & 63)) & 1u; }
  void set(uint64_t i) { words_[i >> 6] |= uint64_t{1} << (i & 63); }
  void reset(uint64_t i) { words_[i >> 6] &= ~(uint64_t{1} << (i & 63)); }

 private:
  std::vector<uint64_t> words_;
};

}  // namespace morva

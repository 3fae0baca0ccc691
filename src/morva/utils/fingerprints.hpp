// Molecular fingerprints, the items of the Tanimoto kernels. Both cache what the kernel
// would otherwise recompute on every call: the set-bit count and the squared norm.
#pragma once

#include <cstdint>
#include <vector>

#include "morva/core/bitset.hpp"
#include "morva/core/random.hpp"

namespace morva {

// The longest bit fingerprint: its set-bit count, like every count the Tanimoto kernel
// takes from it, is 32-bit. Lengths from outside are checked against it before anything
// is allocated for them; a longer bit set given here is an internal error.
inline constexpr uint64_t kMaxBitFingerprintLength = UINT32_MAX;

class BitFingerprint {
 public:
  BitFingerprint() = default;
  // Counts the set bits once.
  explicit BitFingerprint(BitSet bits);

  static BitFingerprint from_bools(const std::vector<bool>& values);
  // `count` distinct bits out of `len`, chosen uniformly with the calling thread's
  // generator (not reproducible). count > len, and len > kMaxBitFingerprintLength, are
  // internal errors.
  static BitFingerprint random(uint64_t len, uint64_t count);
  // The same draw from a given generator.
  template <random::RandomSource Generator>
  static BitFingerprint random_with(uint64_t len, uint64_t count, Generator& gen);

  const BitSet& bits() const { return bits_; }
  const std::vector<uint64_t>& words() const { return bits_.words(); }
  uint64_t len() const { return bits_.len(); }
  uint32_t count() const { return count_; }

 private:
  BitSet bits_;
  uint32_t count_ = 0;
};

class RealFingerprint {
 public:
  RealFingerprint() : norm_sq_(-0.0f) {}
  // Sums the squares once, in index order from -0.0, each square rounded to f32.
  explicit RealFingerprint(std::vector<float> values);

  const std::vector<float>& values() const { return values_; }
  uint64_t len() const { return values_.size(); }
  float norm_sq() const { return norm_sq_; }

 private:
  std::vector<float> values_;
  float norm_sq_;
};

void require_random_count(uint64_t len, uint64_t count);

template <random::RandomSource Generator>
BitFingerprint BitFingerprint::random_with(uint64_t len, uint64_t count, Generator& gen) {
  require_random_count(len, count);
  // Floyd's sampling: one draw per chosen bit, the bit set itself tells what is taken.
  BitSet bits(len);
  for (uint64_t j = len - count; j < len; ++j) {
    const uint64_t t = random::uniform_u64(gen, j + 1);
    bits.set(bits.test(t) ? j : t);
  }
  return BitFingerprint(std::move(bits));
}

}  // namespace morva

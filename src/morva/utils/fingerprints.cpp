#include "morva/utils/fingerprints.hpp"

#include <bit>
#include <string>

#include "morva/core/errors.hpp"

namespace morva {

BitFingerprint::BitFingerprint(BitSet bits) : bits_(std::move(bits)) {
  uint32_t count = 0;
  for (uint64_t w : bits_.words()) count += static_cast<uint32_t>(std::popcount(w));
  count_ = count;
}

BitFingerprint BitFingerprint::from_bools(const std::vector<bool>& values) {
  BitSet bits(values.size());
  for (uint64_t i = 0; i < values.size(); ++i) {
    if (values[i]) bits.set(i);
  }
  return BitFingerprint(std::move(bits));
}

void require_random_count(uint64_t len, uint64_t count) {
  if (count > len) {
    internal_error("count (" + std::to_string(count) + ") must be <= len (" + std::to_string(len) + ")");
  }
}

BitFingerprint BitFingerprint::random(uint64_t len, uint64_t count) {
  return random_with(len, count, random::thread_generator());
}

RealFingerprint::RealFingerprint(std::vector<float> values) : values_(std::move(values)) {
  float sum = -0.0f;
  for (float v : values_) {
    const float square = v * v;
    sum += square;
  }
  norm_sq_ = sum;
}

}  // namespace morva

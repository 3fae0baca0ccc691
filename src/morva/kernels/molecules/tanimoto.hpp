// Tanimoto distance between fingerprints: 1 - |A & B| / |A | B| for bits, and
// 1 - dot(a, b) / (|a|^2 + |b|^2 - dot(a, b)) for real values. Stateless and symmetric.
// Fingerprints of different lengths compare as if the shorter were padded with zeros.
#pragma once

#include <cstddef>
#include <cstdint>

#include "morva/utils/fingerprints.hpp"

namespace morva {

// Sum of popcount(a[i] & b[i]) over n words, as u32 (dispatches to the CPU's popcount
// instruction where there is one).
uint32_t and_popcount(const uint64_t* a, const uint64_t* b, size_t n);

struct Tanimoto {
  float call(const BitFingerprint& a, const BitFingerprint& b) const {
    const size_t n = a.words().size() < b.words().size() ? a.words().size() : b.words().size();
    const uint32_t common = and_popcount(a.words().data(), b.words().data(), n);
    const uint32_t unite = a.count() + b.count() - common;
    if (unite == 0) return 0.0f;  // two fingerprints without set bits are identical
    return 1.0f - static_cast<float>(common) / static_cast<float>(unite);
  }

  float call(const RealFingerprint& a, const RealFingerprint& b) const {
    const size_t n = a.len() < b.len() ? a.len() : b.len();
    const float* x = a.values().data();
    const float* y = b.values().data();
    // Strict index order from -0.0, each product rounded before the add (no FMA).
    float dot = -0.0f;
    for (size_t i = 0; i < n; ++i) {
      const float product = x[i] * y[i];
      dot += product;
    }
    const float den = (a.norm_sq() + b.norm_sq()) - dot;
    if (den == 0.0f) return 0.0f;
    return 1.0f - dot / den;
  }
};

}  // namespace morva

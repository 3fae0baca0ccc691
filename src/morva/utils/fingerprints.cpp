#include "morva/utils/fingerprints.hpp"

#include <algorithm>
#include <bit>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "morva/core/errors.hpp"

namespace morva {

BitFingerprint::BitFingerprint(BitSet bits) : bits_(std::move(bits)) {
  require(bits_.len() <= kMaxBitFingerprintLength, "bit fingerprint longer than its 32-bit count allows");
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
  require(len <= kMaxBitFingerprintLength, "bit fingerprint longer than its 32-bit count allows");
}

BitFingerprint BitFingerprint::random(uint64_t len, uint64_t count) {
  return random_with(len, count, random::thread_generator());
}

namespace {

constexpr size_t kSquareBlock = 16;

// The squares of `count` values (at most kSquareBlock) and the mask of those that are not
// zero (NaN counts as not zero).
uint32_t nonzero_squares(const float* values, size_t count, float* squares) {
  uint32_t mask = 0;
  for (size_t j = 0; j < count; ++j) {
    squares[j] = values[j] * values[j];
    mask |= uint32_t{squares[j] != 0.0f} << j;
  }
  return mask;
}

// The same for a whole block, four values at a time (the products are the scalar ones).
// A block of zeros of either sign, the common case, is told by its bits alone.
uint32_t nonzero_squares_of_block(const float* values, float* squares) {
#if defined(__SSE2__)
  __m128i any = _mm_setzero_si128();
  for (size_t q = 0; q < kSquareBlock; q += 4)
    any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + q)));
  const __m128i magnitude = _mm_and_si128(any, _mm_set1_epi32(0x7fffffff));
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(magnitude, _mm_setzero_si128())) == 0xffff) return 0;
  uint32_t mask = 0;
  const __m128 zero = _mm_setzero_ps();
  for (size_t q = 0; q < kSquareBlock; q += 4) {
    const __m128 x = _mm_loadu_ps(values + q);
    const __m128 square = _mm_mul_ps(x, x);
    _mm_storeu_ps(squares + q, square);
    mask |= static_cast<uint32_t>(_mm_movemask_ps(_mm_cmpneq_ps(square, zero))) << q;
  }
  return mask;
#else
  return nonzero_squares(values, kSquareBlock, squares);
#endif
}

}  // namespace

RealFingerprint::RealFingerprint(std::vector<float> values) : values_(std::move(values)) {
  // The sum runs in index order from -0.0. A square is never negative, so adding one that
  // is zero leaves the sum as it is, except that it turns the starting -0.0 into +0.0: the
  // zeros (most of a sparse row) are skipped, and a non-empty sum that met only zeros is
  // +0.0.
  float sum = -0.0f;
  float squares[kSquareBlock];
  const float* v = values_.data();
  const size_t n = values_.size();
  for (size_t first = 0; first < n; first += kSquareBlock) {
    const size_t count = std::min(kSquareBlock, n - first);
    uint32_t mask = count == kSquareBlock ? nonzero_squares_of_block(v + first, squares)
                                          : nonzero_squares(v + first, count, squares);
    if (mask == (uint32_t{1} << kSquareBlock) - 1) {  // a dense block: every square in turn
      for (size_t j = 0; j < kSquareBlock; ++j) sum += squares[j];
      continue;
    }
    for (; mask != 0; mask &= mask - 1) sum += squares[std::countr_zero(mask)];
  }
  if (n > 0 && sum == 0.0f) sum = 0.0f;
  norm_sq_ = sum;
}

}  // namespace morva

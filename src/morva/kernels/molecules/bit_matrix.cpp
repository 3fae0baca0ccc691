#include "morva/kernels/molecules/bit_matrix.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

namespace morva {
namespace {

template <class T>
T* zeroed_aligned(size_t count) {
  size_t bytes = count * sizeof(T);
  bytes = (bytes + 63) / 64 * 64;
  if (bytes == 0) bytes = 64;
  void* p = std::aligned_alloc(64, bytes);
  if (p == nullptr) throw std::bad_alloc();
  std::memset(p, 0, bytes);
  return static_cast<T*>(p);
}

}  // namespace

void BitMatrix::FreeAligned::operator()(void* p) const { std::free(p); }

BitMatrix::BitMatrix(std::span<const BitFingerprint> items, size_t min_words) {
  size_t words = min_words;
  for (const auto& fp : items) words = std::max(words, fp.words().size());
  stride_ = std::max<size_t>(8, (words + 7) / 8 * 8);
  word_count_stride_ = (stride_ + 31) / 32 * 32;
  const size_t n = items.size();
  words_.reset(zeroed_aligned<uint64_t>(n * stride_));
  word_counts_.reset(zeroed_aligned<uint8_t>(n * word_count_stride_));
  counts_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const auto& src = items[i].words();
    uint64_t* dst = words_.get() + i * stride_;
    uint8_t* per_word = word_counts_.get() + i * word_count_stride_;
    for (size_t w = 0; w < src.size(); ++w) {
      dst[w] = src[w];
      per_word[w] = static_cast<uint8_t>(std::popcount(src[w]));
    }
    counts_[i] = items[i].count();  // the cached count, never recounted
    max_count_ = std::max(max_count_, counts_[i]);
  }
}

}  // namespace morva

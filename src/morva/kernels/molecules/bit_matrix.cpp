#include "morva/kernels/molecules/bit_matrix.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace morva {
namespace {

constexpr size_t kHugePage = size_t{1} << 21;

// Zeroed memory for `count` values, 64-byte aligned. A block of a huge page or more is
// aligned to huge pages and offered to the kernel for them: searches that pick rows all over
// the block would otherwise pay an address-translation miss for nearly every row.
template <class T>
T* zeroed_aligned(size_t count) {
  size_t bytes = count * sizeof(T);
  const size_t align = bytes >= kHugePage ? kHugePage : 64;
  bytes = std::max<size_t>((bytes + align - 1) / align * align, align);
  void* p = std::aligned_alloc(align, bytes);
  if (p == nullptr) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (align == kHugePage) madvise(p, bytes, MADV_HUGEPAGE);  // advice only: a refusal changes nothing
#endif
  std::memset(p, 0, bytes);
  return static_cast<T*>(p);
}

}  // namespace

void BitMatrix::FreeAligned::operator()(void* p) const { std::free(p); }

BitMatrix::BitMatrix(BitFingerprintRefs items, size_t min_words) {
  size_t words = min_words;
  for (const BitFingerprint* fp : items) words = std::max(words, fp->words().size());
  stride_ = std::max<size_t>(8, (words + 7) / 8 * 8);
  word_count_stride_ = (stride_ + 31) / 32 * 32;
  const size_t n = items.size();
  words_.reset(zeroed_aligned<uint64_t>(n * stride_));
  word_counts_.reset(zeroed_aligned<uint8_t>(n * word_count_stride_));
  counts_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const auto& src = items[i]->words();
    uint64_t* dst = words_.get() + i * stride_;
    uint8_t* per_word = word_counts_.get() + i * word_count_stride_;
    for (size_t w = 0; w < src.size(); ++w) {
      dst[w] = src[w];
      per_word[w] = static_cast<uint8_t>(std::popcount(src[w]));
    }
    counts_[i] = items[i]->count();  // the cached count, never recounted
    max_count_ = std::max(max_count_, counts_[i]);
  }
}

}  // namespace morva

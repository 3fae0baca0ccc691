// The bit fingerprints of one call packed for the pair loops: one 64-byte aligned block
// of words, every row padded with zero words to the same stride (a multiple of 8 words),
// the cached set-bit counts beside it, and the set-bit count of every word (one byte
// each) for the cheap upper bound of an intersection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "morva/kernels/molecules/bit_fingerprint_refs.hpp"

namespace morva {

class BitMatrix {
 public:
  BitMatrix() = default;
  // Rows of at least `min_words` words, so that two matrices can share one stride.
  explicit BitMatrix(BitFingerprintRefs items, size_t min_words = 0);

  size_t size() const { return counts_.size(); }
  // Words per row: a multiple of 8, at least 8.
  size_t stride() const { return stride_; }
  const uint64_t* row(size_t i) const { return words_.get() + i * stride_; }
  uint32_t count(size_t i) const { return counts_[i]; }
  const uint32_t* counts() const { return counts_.data(); }
  // Per-word set-bit counts of row i: stride() bytes (a multiple of 32 is allocated).
  const uint8_t* word_counts(size_t i) const { return word_counts_.get() + i * word_count_stride_; }
  size_t word_count_stride() const { return word_count_stride_; }
  uint32_t max_count() const { return max_count_; }

 private:
  struct FreeAligned {
    void operator()(void* p) const;
  };
  size_t stride_ = 8;
  size_t word_count_stride_ = 32;
  uint32_t max_count_ = 0;
  std::unique_ptr<uint64_t[], FreeAligned> words_;
  std::unique_ptr<uint8_t[], FreeAligned> word_counts_;
  std::vector<uint32_t> counts_;
};

}  // namespace morva

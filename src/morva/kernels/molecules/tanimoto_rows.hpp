// Bit fingerprints packed for searches that measure one query against items picked one at
// a time (the approximate index's queries): aligned rows of equal length, so that the
// memory of the next items can be requested ahead of their distances. Each distance is
// Tanimoto::call(query, item), bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "morva/kernels/molecules/tanimoto_bits.hpp"
#include "morva/kernels/molecules/tanimoto_counts.hpp"
#include "morva/utils/fingerprints.hpp"

namespace morva {

class TanimotoBitRows {
 public:
  explicit TanimotoBitRows(std::span<const BitFingerprint> items);

  // One query against the rows. Words of the query beyond the rows' length meet only zero
  // words of every item, and the rows' padding only zero words of the query, so the count
  // over one row's length is the count over the shorter of the two fingerprints.
  class Query {
   public:
    Query(const TanimotoBitRows& rows, const BitFingerprint& query) : rows_(&rows), words_(rows.stride_, 0) {
      const std::vector<uint64_t>& src = query.words();
      for (size_t w = 0; w < src.size() && w < words_.size(); ++w) words_[w] = src[w];
      count_ = query.count();
    }
    // Starts loading item i's row and count.
    void prefetch(uint32_t i) const {
      const char* row = reinterpret_cast<const char*>(rows_->row(i));
      for (size_t b = 0; b < rows_->stride_ * sizeof(uint64_t); b += 64) __builtin_prefetch(row + b);
      __builtin_prefetch(rows_->counts_.data() + i);
    }
    float distance(uint32_t i) const {
      return tanimoto_from_counts(and_popcount(words_.data(), rows_->row(i), words_.size()), count_,
                                  rows_->counts_[i]);
    }

   private:
    const TanimotoBitRows* rows_;
    std::vector<uint64_t> words_;
    uint32_t count_ = 0;
  };

  Query query(const BitFingerprint& q) const { return Query(*this, q); }
  size_t size() const { return counts_.size(); }

 private:
  const uint64_t* row(size_t i) const { return words_.get() + i * stride_; }

  struct Release {
    void operator()(uint64_t* p) const;
  };
  size_t stride_ = 8;  // words per row: a multiple of 8 (one cache line), at least 8
  std::unique_ptr<uint64_t[], Release> words_;
  std::vector<uint32_t> counts_;
};

}  // namespace morva

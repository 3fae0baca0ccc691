// Bit fingerprints packed for searches that measure one query against items picked one at
// a time (the approximate index's queries): the rows of a BitMatrix, so that the memory of
// the next items can be requested ahead of their distances. Each distance is
// Tanimoto::call(query, item), bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "morva/kernels/molecules/bit_matrix.hpp"
#include "morva/kernels/molecules/tanimoto_bits.hpp"
#include "morva/kernels/molecules/tanimoto_counts.hpp"
#include "morva/utils/fingerprints.hpp"

namespace morva {

class TanimotoBitRows {
 public:
  explicit TanimotoBitRows(std::span<const BitFingerprint> items) : matrix_(refs_to(items)) {}

  // One query against the rows. Words of the query beyond the rows' length meet only zero
  // words of every item, and the rows' padding only zero words of the query, so the count
  // over one row's length is the count over the shorter of the two fingerprints.
  class Query {
   public:
    Query(const TanimotoBitRows& rows, const BitFingerprint& query)
        : matrix_(&rows.matrix_), words_(rows.matrix_.stride(), 0), count_(query.count()) {
      const std::vector<uint64_t>& src = query.words();
      for (size_t w = 0; w < src.size() && w < words_.size(); ++w) words_[w] = src[w];
    }
    // Starts loading item i's row and count.
    void prefetch(uint32_t i) const {
      const char* row = reinterpret_cast<const char*>(matrix_->row(i));
      for (size_t b = 0; b < words_.size() * sizeof(uint64_t); b += 64) __builtin_prefetch(row + b);
      __builtin_prefetch(matrix_->counts() + i);
    }
    float distance(uint32_t i) const {
      return tanimoto_from_counts(and_popcount(words_.data(), matrix_->row(i), words_.size()), count_,
                                  matrix_->count(i));
    }

   private:
    const BitMatrix* matrix_;
    std::vector<uint64_t> words_;
    uint32_t count_;
  };

  Query query(const BitFingerprint& q) const { return Query(*this, q); }
  size_t size() const { return matrix_.size(); }

 private:
  BitMatrix matrix_;
};

}  // namespace morva

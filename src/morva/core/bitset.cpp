/*
 * Out-of-line BitSet members: construction from packed words, and the error raised when set or
 * reset gets a bad position.
 */
#include "morva/core/bitset.hpp"

#include <string>
#include <utility>

#include "morva/core/errors.hpp"

namespace morva {

BitSet::BitSet(uint64_t len, std::vector<uint64_t> words) : len_(len), words_(std::move(words)) {
  require(words_.size() == word_count(len), "bit set words do not match its length");
  // Masks the tail of the last word; with len 70, only the low 6 bits of word 1 survive.
  if (len % 64 != 0) words_.back() &= (uint64_t{1} << (len % 64)) - 1;
}

void BitSet::out_of_range(uint64_t i) const {
  internal_error("bit position " + std::to_string(i) + " is out of range for a fingerprint of " +
                 std::to_string(len_) + " bits");
}

}  // namespace morva

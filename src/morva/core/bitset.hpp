// A fixed-length set of bits packed in 64-bit words: bit i is bit (i % 64) of word i / 64,
// counted from the least significant bit. Positions at or past the length stay zero.
// Fingerprints keep their bits in one, graph algorithms their flags.
#pragma once

#include <cstdint>
#include <vector>

namespace morva {

class BitSet {
 public:
  BitSet() = default;
  explicit BitSet(uint64_t len) : len_(len), words_(word_count(len), 0) {}
  // Takes the words as they are; a word count other than ceil(len / 64) is an internal
  // error, and bits at or past the length are cleared.
  BitSet(uint64_t len, std::vector<uint64_t> words);

  // ceil(len / 64), also for lengths within 63 of 2^64.
  static uint64_t word_count(uint64_t len) { return len / 64 + (len % 64 != 0 ? 1 : 0); }

  uint64_t len() const { return len_; }
  const std::vector<uint64_t>& words() const { return words_; }

  // False at or past the length.
  bool test(uint64_t i) const { return i < len_ && ((words_[i / 64] >> (i % 64)) & 1u); }
  // A position at or past the length is an internal error naming both.
  void set(uint64_t i) {
    if (i >= len_) out_of_range(i);
    words_[i / 64] |= uint64_t{1} << (i % 64);
  }
  void reset(uint64_t i) {
    if (i >= len_) out_of_range(i);
    words_[i / 64] &= ~(uint64_t{1} << (i % 64));
  }

 private:
  [[noreturn]] void out_of_range(uint64_t i) const;

  uint64_t len_ = 0;
  std::vector<uint64_t> words_;
};

}  // namespace morva

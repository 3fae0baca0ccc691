// The ChaCha block function and a keystream over it.
//
// The round count is a template parameter: the generators use 12 rounds, and 20 rounds
// lets the block function be checked against the published ChaCha20 vectors.
#pragma once

#include <array>
#include <cstdint>

namespace morva::random {

using ChaChaBlock = std::array<uint32_t, 16>;
using ChaChaKey = std::array<uint32_t, 8>;

// "expand 32-byte k"
inline constexpr std::array<uint32_t, 4> kChaChaConstants = {0x61707865u, 0x3320646eu, 0x79622d32u,
                                                             0x6b206574u};

namespace chacha_detail {
constexpr uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
constexpr void quarter_round(ChaChaBlock& x, int a, int b, int c, int d) {
  x[a] += x[b]; x[d] ^= x[a]; x[d] = rotl(x[d], 16);
  x[c] += x[d]; x[b] ^= x[c]; x[b] = rotl(x[b], 12);
  x[a] += x[b]; x[d] ^= x[a]; x[d] = rotl(x[d], 8);
  x[c] += x[d]; x[b] ^= x[c]; x[b] = rotl(x[b], 7);
}
}  // namespace chacha_detail

// One block: `Rounds` rounds (column and diagonal rounds alternating) over the 16-word
// input state, then the input added word by word.
template <int Rounds>
constexpr ChaChaBlock chacha_block(const ChaChaBlock& input) {
  static_assert(Rounds > 0 && Rounds % 2 == 0, "ChaCha runs whole double rounds");
  using chacha_detail::quarter_round;
  ChaChaBlock x = input;
  for (int i = 0; i < Rounds; i += 2) {
    quarter_round(x, 0, 4, 8, 12);
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
  for (int i = 0; i < 16; ++i) x[i] += input[i];
  return x;
}

// Input state with a 64-bit block counter in words 12-13 and a 64-bit stream number in
// words 14-15 (low word first in both).
constexpr ChaChaBlock chacha_input(const ChaChaKey& key, uint64_t counter, uint64_t stream) {
  ChaChaBlock s{};
  for (int i = 0; i < 4; ++i) s[i] = kChaChaConstants[i];
  for (int i = 0; i < 8; ++i) s[4 + i] = key[i];
  s[12] = static_cast<uint32_t>(counter);
  s[13] = static_cast<uint32_t>(counter >> 32);
  s[14] = static_cast<uint32_t>(stream);
  s[15] = static_cast<uint32_t>(stream >> 32);
  return s;
}

// The keystream of one key and stream as consecutive 32-bit words: block 0 words 0-15,
// then block 1, and so on.
template <int Rounds>
class ChaChaStream {
 public:
  explicit ChaChaStream(const ChaChaKey& key, uint64_t stream = 0) : key_(key), stream_(stream) {}

  uint32_t next_u32() {
    if (index_ == 16) refill();
    return block_[index_++];
  }
  // Two consecutive words, the first one low.
  uint64_t next_u64() {
    uint64_t lo = next_u32();
    uint64_t hi = next_u32();
    return (hi << 32) | lo;
  }
  // Blocks computed so far (the counter of the next block).
  uint64_t blocks_used() const { return counter_; }

 private:
  void refill() {
    block_ = chacha_block<Rounds>(chacha_input(key_, counter_, stream_));
    ++counter_;
    index_ = 0;
  }

  ChaChaKey key_;
  uint64_t stream_;
  uint64_t counter_ = 0;
  ChaChaBlock block_{};
  unsigned index_ = 16;
};

}  // namespace morva::random

// The package's two random generators, both ChaCha with 12 rounds.
//
// `SeedableGenerator` reproduces its stream from one 64-bit seed (partition with a seed,
// and each index thread's generator). `ThreadGenerator` is one per thread, keyed from the
// operating system and rekeyed after every 64 KiB of output; reach it through
// `thread_generator()`.
#pragma once

#include <concepts>
#include <cstdint>

#include "morva/core/random/chacha.hpp"

namespace morva::random {

// Anything that hands out uniform 32- and 64-bit words.
template <class G>
concept RandomSource = requires(G& g) {
  { g.next_u32() } -> std::same_as<uint32_t>;
  { g.next_u64() } -> std::same_as<uint64_t>;
};

// Eight PCG32 steps turn the seed into the 256-bit key, so that nearby seeds give
// unrelated keys.
constexpr ChaChaKey key_from_seed(uint64_t seed) {
  constexpr uint64_t kMul = 6364136223846793005ull;
  constexpr uint64_t kInc = 11634580027462260723ull;
  ChaChaKey key{};
  for (auto& word : key) {
    seed = seed * kMul + kInc;
    const auto xorshifted = static_cast<uint32_t>(((seed >> 45) ^ (seed >> 27)));
    const auto rot = static_cast<unsigned>(seed >> 59);
    word = (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
  }
  return key;
}

class SeedableGenerator {
 public:
  explicit SeedableGenerator(uint64_t seed) : stream_(key_from_seed(seed), 0) {}
  uint32_t next_u32() { return stream_.next_u32(); }
  uint64_t next_u64() { return stream_.next_u64(); }

 private:
  ChaChaStream<12> stream_;
};

class ThreadGenerator {
 public:
  // Keyed from the operating system; an unavailable entropy source is an internal error.
  ThreadGenerator();
  ThreadGenerator(const ThreadGenerator&) = delete;
  ThreadGenerator& operator=(const ThreadGenerator&) = delete;

  uint32_t next_u32() {
    if (stream_.blocks_used() >= kBlocksPerKey) [[unlikely]] rekey();
    return stream_.next_u32();
  }
  uint64_t next_u64() {
    uint64_t lo = next_u32();
    uint64_t hi = next_u32();
    return (hi << 32) | lo;
  }

  // 64 KiB of output per key.
  static constexpr uint64_t kBlocksPerKey = 65536 / 64;

 private:
  void rekey();
  ChaChaStream<12> stream_;
};

// The calling thread's generator, made on first use and kept for the thread's lifetime.
ThreadGenerator& thread_generator();

}  // namespace morva::random

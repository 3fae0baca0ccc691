// Draws from a generator: bounded integers, doubles and the in-place shuffle. The integer
// draws and the shuffle are fixed word for word, so a seeded generator reproduces them.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "morva/core/errors.hpp"
#include "morva/core/random/generators.hpp"

namespace morva::random {

// Uniform in [0, bound), bound > 0. The high half of bound x word, corrected with a
// second word when the low half lies where the first word alone could be biased.
template <RandomSource G>
uint32_t uniform_u32(G& gen, uint32_t bound) {
  require(bound > 0, "uniform draw from an empty range");
  const uint64_t p = uint64_t{bound} * gen.next_u32();
  auto result = static_cast<uint32_t>(p >> 32);
  const auto lo = static_cast<uint32_t>(p);
  if (lo > 0u - bound) {
    const auto hi2 = static_cast<uint32_t>((uint64_t{bound} * gen.next_u32()) >> 32);
    if (lo + hi2 < lo) ++result;  // the carry out of the low half
  }
  return result;
}

// The same draw with 64-bit words.
template <RandomSource G>
uint64_t uniform_u64(G& gen, uint64_t bound) {
  require(bound > 0, "uniform draw from an empty range");
  const unsigned __int128 p = static_cast<unsigned __int128>(bound) * gen.next_u64();
  auto result = static_cast<uint64_t>(p >> 64);
  const auto lo = static_cast<uint64_t>(p);
  if (lo > 0u - bound) {
    const auto hi2 = static_cast<uint64_t>((static_cast<unsigned __int128>(bound) * gen.next_u64()) >> 64);
    if (lo + hi2 < lo) ++result;
  }
  return result;
}

// The top 53 bits of one 64-bit word, scaled into [0, 1).
template <RandomSource G>
double unit_f64(G& gen) {
  return static_cast<double>(gen.next_u64() >> 11) * 0x1.0p-53;
}

// Uniform in [low, high) for finite low < high; a value rounded up to `high` is drawn again.
template <RandomSource G>
double uniform_f64(G& gen, double low, double high) {
  require(low < high && high - low < __builtin_inf(), "uniform draw from an invalid range");
  for (;;) {
    const double r = low + (high - low) * unit_f64(gen);
    if (r < high) return r;
  }
}

namespace draws_detail {
// Largest product d (d+1) ... f that fits in 32 bits, and its factor count f - d + 1.
inline std::pair<uint32_t, uint32_t> chunk_bound(uint32_t d) {
  uint64_t product = d;
  uint32_t count = 1;
  for (uint64_t next = uint64_t{d} + 1; product * next <= UINT32_MAX; ++next) {
    product *= next;
    ++count;
  }
  return {static_cast<uint32_t>(product), count};
}
}  // namespace draws_detail

// Uniform in-place permutation: for i = 0, 1, ..., swap item i with an item j drawn from
// [0, i]. Several consecutive j come from one 32-bit draw in [0, d (d+1) ... f) taken apart
// in mixed radix, which saves generator words.
template <RandomSource G, class T>
void shuffle(G& gen, std::span<T> items) {
  const size_t n = items.size();
  if (n < 2) return;
  if (n < UINT32_MAX) {
    uint32_t chunk = 0;
    uint32_t left = 1;  // i = 0 takes j = 0 without a draw
    for (size_t i = 0; i < n; ++i) {
      const auto d = static_cast<uint32_t>(i + 1);
      if (left == 0) {
        const auto [bound, count] = draws_detail::chunk_bound(d);
        chunk = uniform_u32(gen, bound);
        left = count;
      }
      --left;
      size_t j;
      if (left == 0) {
        j = chunk;
      } else {
        j = chunk % d;
        chunk /= d;
      }
      std::swap(items[i], items[j]);
    }
  } else {
    for (size_t i = 1; i < n; ++i) std::swap(items[i], items[uniform_u64(gen, uint64_t{i} + 1)]);
  }
}

template <RandomSource G, class T, class A>
void shuffle(G& gen, std::vector<T, A>& items) {
  shuffle(gen, std::span<T>(items));
}

}  // namespace morva::random

#include "morva/kernels/molecules/bit_columns.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace morva {

void BitColumns::FreeAligned::operator()(void* p) const { std::free(p); }

uint64_t BitColumns::bytes_for(uint64_t items, uint64_t positions) {
  const uint64_t tiles = (items + kTileItems - 1) / kTileItems;
  return tiles * (positions + 1) * kLaneBytes;
}

BitColumns::BitColumns(std::span<const BitFingerprint> items, uint64_t positions)
    : positions_(positions), tile_bytes_((positions + 1) * kLaneBytes) {
  const size_t n = items.size();
  const size_t tiles = (n + kTileItems - 1) / kTileItems;
  const size_t bytes = std::max<size_t>(64, (tiles * tile_bytes_ + 63) / 64 * 64);
  void* p = std::aligned_alloc(64, bytes);
  if (p == nullptr) throw std::bad_alloc();
  std::memset(p, 0, bytes);
  lanes_.reset(static_cast<uint8_t*>(p));
  counts_.resize(n);
  tile_min_count_.assign(tiles, std::numeric_limits<uint32_t>::max());
  for (size_t i = 0; i < n; ++i) {
    const size_t t = i / kTileItems, x = i % kTileItems;
    uint8_t* base = lanes_.get() + t * tile_bytes_ + x / 8;
    const uint8_t bit = static_cast<uint8_t>(1u << (x % 8));
    const auto& words = items[i].words();
    for (size_t w = 0; w < words.size() && w * 64 < positions; ++w) {
      for (uint64_t rest = words[w]; rest != 0; rest &= rest - 1) {
        const uint64_t pos = w * 64 + static_cast<uint64_t>(std::countr_zero(rest));
        if (pos < positions) base[pos * kLaneBytes] |= bit;
      }
    }
    counts_[i] = items[i].count();  // the cached count, never recounted
    tile_min_count_[t] = std::min(tile_min_count_[t], counts_[i]);
  }
}

SetBitOffsets::SetBitOffsets(std::span<const BitFingerprint> items, uint64_t positions) {
  const size_t n = items.size();
  starts_.reserve(n + 1);
  counts_.reserve(n);
  starts_.push_back(0);
  const uint32_t zero_lane = BitColumns::lane_offset(positions);
  for (const auto& fp : items) {
    const auto& words = fp.words();
    for (size_t w = 0; w < words.size() && w * 64 < positions; ++w) {
      for (uint64_t rest = words[w]; rest != 0; rest &= rest - 1) {
        const uint64_t pos = w * 64 + static_cast<uint64_t>(std::countr_zero(rest));
        if (pos < positions) offsets_.push_back(BitColumns::lane_offset(pos));
      }
    }
    while ((offsets_.size() - starts_.back()) % 4 != 0) offsets_.push_back(zero_lane);
    starts_.push_back(offsets_.size());
    counts_.push_back(fp.count());
  }
}

}  // namespace morva

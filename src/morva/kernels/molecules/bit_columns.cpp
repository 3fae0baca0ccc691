/*
 * Builds the two layouts that the sliced pair loops read. BitColumns packs items into 256-item
 * tiles, and tiles are cleared and filled in parallel. SetBitOffsets runs serially and records,
 * for each item, the lane offsets of its set bits, padding each list to a multiple of four with
 * the zero lane. Both layouts store each item's cached count, and neither accepts an item longer
 * than `positions`.
 */
#include "morva/kernels/molecules/bit_columns.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "morva/core/errors.hpp"

namespace morva {
namespace {

// Calls visit(p) for every set bit p of an item, in increasing order.
template <class Visit>
void for_each_set_bit(const BitFingerprint& fp, Visit&& visit) {
  // Clearing the lowest set bit with rest & (rest - 1) visits only set bits. For example,
  // words[1]=0b1010 visits 65, then 67.
  const auto& words = fp.words();
  for (size_t w = 0; w < words.size(); ++w)
    for (uint64_t rest = words[w]; rest != 0; rest &= rest - 1)
      visit(uint64_t{w} * 64 + static_cast<uint64_t>(std::countr_zero(rest)));
}

}  // namespace

// The lanes come from aligned_alloc, so they are released with free.
void BitColumns::FreeAligned::operator()(void* p) const { std::free(p); }

// Each tile takes one lane per position plus the zero lane. For example, 300 items of 1024
// positions give 2 tiles * 1025 * 32 = 65600 bytes.
uint64_t BitColumns::bytes_for(uint64_t items, uint64_t positions) {
  const uint64_t tiles = (items + kTileItems - 1) / kTileItems;
  return tiles * (positions + 1) * kLaneBytes;
}

BitColumns::BitColumns(BitFingerprintRefs items, uint64_t positions)
    : positions_(positions), tile_bytes_((positions + 1) * kLaneBytes) {
  const size_t n = items.size();
  const size_t tiles = (n + kTileItems - 1) / kTileItems;
  // aligned_alloc needs a size that is a multiple of the alignment, so the size is rounded up to
  // 64. The floor of 64 still gives zero items a block to allocate.
  const size_t bytes = std::max<size_t>(64, (tiles * tile_bytes_ + 63) / 64 * 64);
  void* p = std::aligned_alloc(64, bytes);
  if (p == nullptr) throw std::bad_alloc();
  lanes_.reset(static_cast<uint8_t*>(p));
  counts_.resize(n);
  // Each tile's minimum starts at the largest uint32 and is lowered by each of its items.
  tile_min_count_.assign(tiles, std::numeric_limits<uint32_t>::max());
  // Tiles are independent: each is cleared and filled by one task.
  tbb::parallel_for(tbb::blocked_range<size_t>(0, tiles, 1), [&](const tbb::blocked_range<size_t>& range) {
    for (size_t t = range.begin(); t != range.end(); ++t) {
      uint8_t* tile = lanes_.get() + t * tile_bytes_;
      std::memset(tile, 0, tile_bytes_);
      for (size_t i = t * kTileItems; i < std::min(n, (t + 1) * kTileItems); ++i) {
        // The item's slot inside its tile selects byte x/8 and bit x%8 of every lane. For example,
        // i=300 goes to tile 1, slot 44, byte 5, bit 4.
        const size_t x = i % kTileItems;
        require(items[i]->len() <= positions, "bit columns shorter than an item");
        const uint8_t bit = static_cast<uint8_t>(1u << (x % 8));
        for_each_set_bit(*items[i], [&](uint64_t pos) { tile[pos * kLaneBytes + x / 8] |= bit; });
        counts_[i] = items[i]->count();  // the cached count, never recounted
        tile_min_count_[t] = std::min(tile_min_count_[t], counts_[i]);
      }
    }
  });
  // Zeroes the rounding tail past the last tile, which no task touches.
  if (bytes > tiles * tile_bytes_) std::memset(lanes_.get() + tiles * tile_bytes_, 0, bytes - tiles * tile_bytes_);
}

void SetBitOffsets::assign(BitFingerprintRefs items, uint64_t positions) {
  const size_t n = items.size();
  starts_.resize(n + 1);
  counts_.resize(n);
  starts_[0] = 0;
  for (size_t i = 0; i < n; ++i) {
    require(items[i]->len() <= positions, "set-bit offsets shorter than an item");
    counts_[i] = items[i]->count();  // the cached count, never recounted
    // Each item's slice is rounded up to a multiple of 4. For example, 5 set bits take 8 slots.
    starts_[i + 1] = starts_[i] + (uint64_t{counts_[i]} + 3) / 4 * 4;
  }
  offsets_.resize(starts_[n]);
  // The padding points at the zero lane, so reading past an item's real bits adds nothing.
  const uint32_t zero_lane = BitColumns::lane_offset(positions);
  for (size_t i = 0; i < n; ++i) {
    uint32_t* out = offsets_.data() + starts_[i];
    size_t k = 0;
    for_each_set_bit(*items[i], [&](uint64_t pos) { out[k++] = BitColumns::lane_offset(pos); });
    // Fills the slots between the item's set-bit count and its padded end.
    for (; k < starts_[i + 1] - starts_[i]; ++k) out[k] = zero_lane;
  }
}

}  // namespace morva

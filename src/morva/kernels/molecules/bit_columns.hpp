// Bit fingerprints laid out for counting intersections a tile of columns at a time.
//
// BitColumns turns the items around: for every tile of 256 items and every bit position p,
// one 32-byte lane holds bit p of each item of the tile (item t * 256 + x in bit x of the
// lane). SetBitOffsets lists, per item, where the lanes of its set bits lie. The number of
// positions set in both an item `a` and each item of a tile is then the sum of the lanes
// at a's set bits, which the pair loops add up in bit-sliced counters: 256 intersections
// for the cost of a few vector operations per set bit of `a`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "morva/kernels/molecules/bit_fingerprint_refs.hpp"

namespace morva {

class BitColumns {
 public:
  static constexpr size_t kTileItems = 256;
  static constexpr size_t kLaneBytes = kTileItems / 8;

  // Items of at most `positions` bits (a longer one is an internal error). After the last
  // position, each tile holds one zero lane. Tiles are filled in parallel.
  BitColumns(BitFingerprintRefs items, uint64_t positions);

  // Bytes the layout would take for `items` items of `positions` bits.
  static uint64_t bytes_for(uint64_t items, uint64_t positions);

  size_t size() const { return counts_.size(); }
  size_t tiles() const { return tile_min_count_.size(); }
  const uint8_t* tile(size_t t) const { return lanes_.get() + t * tile_bytes_; }
  size_t tile_bytes() const { return tile_bytes_; }
  // Byte offset, inside a tile, of the lane of position p (positions() gives the zero lane).
  static uint32_t lane_offset(uint64_t p) { return static_cast<uint32_t>(p * kLaneBytes); }
  uint64_t positions() const { return positions_; }
  uint32_t count(size_t i) const { return counts_[i]; }
  const uint32_t* counts() const { return counts_.data(); }
  // The smallest set-bit count among the items of tile t.
  uint32_t tile_min_count(size_t t) const { return tile_min_count_[t]; }

 private:
  struct FreeAligned {
    void operator()(void* p) const;
  };
  uint64_t positions_ = 0;
  size_t tile_bytes_ = 0;
  std::unique_ptr<uint8_t[], FreeAligned> lanes_;
  std::vector<uint32_t> counts_;
  std::vector<uint32_t> tile_min_count_;
};

// The lane offsets (BitColumns::lane_offset) of every item's set bits, in increasing
// order, padded with the zero lane of `positions` to a multiple of 4 per item. Items of at
// most `positions` bits. Four bytes per set bit: the pair loops make one per block of rows,
// or refill one per worker, whose memory then serves every block.
class SetBitOffsets {
 public:
  SetBitOffsets() = default;
  SetBitOffsets(BitFingerprintRefs items, uint64_t positions) { assign(items, positions); }
  void assign(BitFingerprintRefs items, uint64_t positions);

  size_t size() const { return counts_.size(); }
  std::span<const uint32_t> offsets(size_t i) const {
    return {offsets_.data() + starts_[i], static_cast<size_t>(starts_[i + 1] - starts_[i])};
  }
  uint32_t count(size_t i) const { return counts_[i]; }

 private:
  std::vector<uint32_t> offsets_;
  std::vector<uint64_t> starts_;
  std::vector<uint32_t> counts_;
};

}  // namespace morva

// The distance cache and the proximity-edge set of an index under construction. Both are
// split into a power-of-two number of shards, and a pair (lo, hi) always lives in shard
// lo AND (count - 1): one AND, no hashing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "morva/core/hnsw/rw_lock.hpp"

namespace morva {

// A pair key (lower id, higher id) packed as lo * 2^32 + hi.
inline uint64_t pair_key(uint32_t lo, uint32_t hi) { return (uint64_t{lo} << 32) | hi; }

// Places pair keys inside a shard's table; never chooses the shard.
struct PairBuildHasher {
  size_t operator()(uint64_t key) const {
    const uint64_t h = key * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h ^ (h >> 32));
  }
};

// 0 and 1 give 1; otherwise the smallest power of two at least `shards`; 0 when there is
// none in 64 bits.
uint64_t shard_count(uint64_t shards);

// One bounded map from pair keys to distances, holding at most `capacity` entries: a
// set-associative table (buckets of up to four entries) allocated on the first insert. A
// full bucket evicts its entries in turn. Lookups share the shard's lock; inserts take it
// alone.
class CacheShard {
 public:
  explicit CacheShard(uint64_t capacity);
  CacheShard(const CacheShard&) = delete;
  CacheShard& operator=(const CacheShard&) = delete;

  std::optional<float> get(uint64_t key) const;
  void insert(uint64_t key, float distance);
  uint64_t capacity() const { return capacity_; }

 private:
  struct Entry {
    uint64_t tagged_key;  // key + 1; 0 marks an empty entry
    float distance;
  };
  static constexpr uint64_t kMaxWays = 4;

  mutable RwSpinLock lock_;
  uint64_t capacity_;
  uint64_t ways_;
  uint64_t buckets_;
  std::unique_ptr<Entry[]> entries_;
  std::unique_ptr<uint8_t[]> next_victim_;
};

class ShardedCache {
 public:
  // capacity 0: the cache is off (no shards, no locking anywhere).
  ShardedCache(uint64_t capacity, uint64_t shards);
  bool enabled() const { return !shards_.empty(); }
  size_t shard_total() const { return shards_.size(); }
  uint64_t shard_capacity() const { return shards_.empty() ? 0 : shards_.front()->capacity(); }
  std::optional<float> get(uint32_t lo, uint32_t hi) const { return shard(lo).get(pair_key(lo, hi)); }
  void insert(uint32_t lo, uint32_t hi, float d) { shard(lo).insert(pair_key(lo, hi), d); }

 private:
  CacheShard& shard(uint32_t lo) const { return *shards_[lo & mask_]; }
  std::vector<std::unique_ptr<CacheShard>> shards_;
  uint32_t mask_ = 0;
};

struct ProximityEdge {
  uint32_t a;
  uint32_t b;
  float distance;
};

class ShardedEdgeSet {
 public:
  explicit ShardedEdgeSet(uint64_t shards);
  size_t shard_total() const { return shards_.size(); }
  // Keyed (a, b) as given, in shard a AND mask; an existing key takes the new distance.
  void insert(uint32_t a, uint32_t b, float distance);
  // Shard 0, 1, ..., each copied under its lock, in the map's own order.
  std::vector<ProximityEdge> iter_all() const;

 private:
  struct Shard {
    mutable std::mutex mutex;
    std::unordered_map<uint64_t, float, PairBuildHasher> map;
  };
  std::vector<std::unique_ptr<Shard>> shards_;
  uint32_t mask_ = 0;
};

}  // namespace morva

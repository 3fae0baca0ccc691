// The distance cache and the proximity-edge set of an index under construction. Both are
// split into a power-of-two number of shards, and a pair (lo, hi) always lives in shard
// lo AND (count - 1): one AND, no hashing.
#pragma once

#include <atomic>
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
// set-associative table whose buckets each fill one cache line, so that a lookup costs one
// line at most. The table starts small and doubles whenever a bucket overflows, up to the
// largest size within the capacity; from then on a full bucket evicts its entries in turn.
// Lookups share the shard's lock; inserts take it alone. A shard owns its cache lines, so
// that threads working on different shards never contend for one line.
class alignas(64) CacheShard {
 public:
  CacheShard() = default;
  explicit CacheShard(uint64_t capacity) { set_capacity(capacity); }
  CacheShard(const CacheShard&) = delete;
  CacheShard& operator=(const CacheShard&) = delete;

  void set_capacity(uint64_t capacity);
  std::optional<float> get(uint64_t key) const;
  void insert(uint64_t key, float distance);
  // A hint: starts loading the line of the key's bucket. Takes no lock; a table being
  // replaced at the same moment only makes the hint useless.
  void prefetch(uint64_t key, bool for_write) const {
    const uint64_t buckets = view_buckets_.load(std::memory_order_relaxed);
    const Bucket* table = view_table_.load(std::memory_order_relaxed);
    if (table != nullptr && buckets != 0) {
      if (for_write) __builtin_prefetch(table + bucket_of(key, buckets), 1);
      else __builtin_prefetch(table + bucket_of(key, buckets), 0);
    }
  }
  uint64_t capacity() const { return capacity_; }
  // Entries the table has room for now (grows up to the capacity).
  uint64_t slots() const { return buckets_ * ways_; }

 private:
  static constexpr uint32_t kMaxWays = 5;
  static constexpr uint64_t kFirstBuckets = 16;
  struct alignas(64) Bucket {
    uint64_t tagged_keys[kMaxWays];  // key + 1; 0 marks an empty entry
    float distances[kMaxWays];
    uint32_t next_victim;
  };
  static_assert(sizeof(Bucket) == 64);

  // The bucket of a key among `buckets`: the hash's high bits scaled to the count, a
  // multiplication instead of a division.
  static uint64_t bucket_of(uint64_t key, uint64_t buckets) {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(PairBuildHasher{}(key)) * buckets) >> 64);
  }
  // Places an entry; false when its bucket is full and the key is not in it.
  bool place(Bucket* table, uint64_t buckets, uint64_t tagged, float distance) const;
  void grow();

  mutable RwSpinLock lock_;
  uint32_t ways_ = 1;
  uint64_t capacity_ = 0;
  uint64_t buckets_ = 0;
  uint64_t max_buckets_ = 0;
  std::unique_ptr<Bucket[]> table_;
  // The table and its bucket count, for `prefetch` outside the lock.
  std::atomic<const Bucket*> view_table_{nullptr};
  std::atomic<uint64_t> view_buckets_{0};
};

class ShardedCache {
 public:
  // capacity 0: the cache is off (no shards, no locking anywhere).
  ShardedCache(uint64_t capacity, uint64_t shards);
  bool enabled() const { return count_ != 0; }
  size_t shard_total() const { return count_; }
  uint64_t shard_capacity() const { return count_ == 0 ? 0 : shards_[0].capacity(); }
  std::optional<float> get(uint32_t lo, uint32_t hi) const { return shard(lo).get(pair_key(lo, hi)); }
  void insert(uint32_t lo, uint32_t hi, float d) { shard(lo).insert(pair_key(lo, hi), d); }
  void prefetch(uint32_t lo, uint32_t hi, bool for_write = false) const {
    shard(lo).prefetch(pair_key(lo, hi), for_write);
  }
  const CacheShard& shard(uint32_t lo) const { return shards_[lo & mask_]; }

 private:
  CacheShard& shard(uint32_t lo) { return shards_[lo & mask_]; }
  std::unique_ptr<CacheShard[]> shards_;
  size_t count_ = 0;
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

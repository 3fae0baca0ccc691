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

#include "morva/core/result.hpp"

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

// Most shards the cache and the edge set of one state may have: each shard is a table and
// a lock of its own, made when the state is.
inline constexpr uint64_t kMaxShards = uint64_t{1} << 20;

// The shard count for a configuration's `cache_shards`, or the refusal of a value that
// gives more than kMaxShards shards (or none). Both the making and the loading of a state
// ask it before sizing anything.
Result<uint64_t> checked_shard_count(uint64_t cache_shards);

// One bounded map from pair keys to distances, holding at most `capacity` entries: a
// set-associative table whose buckets each fill one cache line. A bucket carries its own
// sequence lock, so a look-up touches that one line and writes nothing: it reads the
// bucket between two readings of the sequence and reports nothing if a writer was there
// (a miss is always a correct answer of a cache). An insert holds the one bucket. The
// table starts small and doubles whenever a bucket overflows, up to the largest size
// within the capacity; from then on a full bucket evicts its entries in turn. An insert
// that lands in a table being replaced may be lost, which costs a later kernel call and
// nothing else. Replaced tables stay allocated for the shard's lifetime (readers may
// still be in them); together they are smaller than the last one.
class alignas(64) CacheShard {
 public:
  CacheShard() = default;
  explicit CacheShard(uint64_t capacity) { set_capacity(capacity); }
  CacheShard(const CacheShard&) = delete;
  CacheShard& operator=(const CacheShard&) = delete;

  void set_capacity(uint64_t capacity);
  // Inline: a build looks up far more often than it inserts.
  std::optional<float> get(uint64_t key) const {
    const uint64_t tagged = key + 1;
    if (tagged == 0) return std::nullopt;  // the one key that cannot be stored
    const Table* t = table_.load(std::memory_order_acquire);
    if (t == nullptr) return std::nullopt;
    const Bucket& b = t->buckets[bucket_of(key, t->count)];
    const uint32_t before = b.sequence.load(std::memory_order_acquire);
    if (before & 1) return std::nullopt;
    for (uint32_t w = 0; w < ways_; ++w) {
      if (b.tagged_keys[w].load(std::memory_order_relaxed) != tagged) continue;
      const float d = b.distances[w].load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (b.sequence.load(std::memory_order_relaxed) != before) return std::nullopt;
      return d;
    }
    return std::nullopt;
  }
  void insert(uint64_t key, float distance);
  // A hint: starts loading the line of the key's bucket.
  void prefetch(uint64_t key, bool for_write) const {
    const Table* t = table_.load(std::memory_order_acquire);
    if (t == nullptr) return;
    const Bucket* b = &t->buckets[bucket_of(key, t->count)];
    if (for_write) __builtin_prefetch(b, 1);
    else __builtin_prefetch(b, 0);
  }
  uint64_t capacity() const { return capacity_; }
  // Entries the table has room for now (grows up to the capacity).
  uint64_t slots() const {
    const Table* t = table_.load(std::memory_order_acquire);
    return t == nullptr ? 0 : t->count * ways_;
  }

 private:
  static constexpr uint32_t kMaxWays = 4;
  static constexpr uint64_t kFirstBuckets = 16;
  struct alignas(64) Bucket {
    std::atomic<uint32_t> sequence;  // odd while a writer holds the bucket
    uint32_t next_victim;            // written only by the bucket's holder
    std::atomic<uint64_t> tagged_keys[kMaxWays];  // key + 1; 0 marks an empty entry
    std::atomic<float> distances[kMaxWays];
  };
  static_assert(sizeof(Bucket) == 64);
  struct Table {
    uint64_t count;
    std::unique_ptr<Bucket[]> buckets;
  };

  // The bucket of a key among `buckets`: the hash's high bits scaled to the count, a
  // multiplication instead of a division.
  static uint64_t bucket_of(uint64_t key, uint64_t buckets) {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(PairBuildHasher{}(key)) * buckets) >> 64);
  }
  static uint32_t hold(Bucket& b);
  static void release(Bucket& b, uint32_t held) { b.sequence.store(held + 1, std::memory_order_release); }
  // Places an entry in a held (or unpublished) bucket; false when it is full without the key.
  bool place(Bucket& b, uint64_t tagged, float distance) const;
  // Replaces `seen` by a larger table, unless another insert already did.
  void grow(const Table* seen);

  uint32_t ways_ = 1;
  uint64_t capacity_ = 0;
  uint64_t max_buckets_ = 0;
  std::atomic<Table*> table_{nullptr};
  std::mutex grow_mutex_;
  std::vector<std::unique_ptr<Table>> tables_;  // every table made, the current one last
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

/*
 * Builds the per-shard distance cache and the proximity-edge set. A cache insert loads the current
 * table, holds its key's bucket by making that bucket's sequence odd, and places the entry. If the
 * bucket is full it either grows the table and retries, or, once the table is at full size,
 * overwrites entries in turn. `grow` is serialised by a mutex: it rehashes every entry into a new
 * table, holding each old bucket while copying it, and only then publishes the new table. The edge
 * set guards each shard's map with its own mutex.
 */
#include "morva/core/hnsw/sharded.hpp"

#include <algorithm>
#include <bit>
#include <shared_mutex>
#include <string>
#include <thread>

#include "morva/core/errors.hpp"

namespace morva {

uint64_t shard_count(uint64_t shards) {
  if (shards <= 1) return 1;
  // `bit_ceil` has no 64-bit result above 2^63, so such requests yield 0. For example, 5 gives 8.
  if (shards > (uint64_t{1} << 63)) return 0;
  return std::bit_ceil(shards);
}

Result<uint64_t> checked_shard_count(uint64_t cache_shards) {
  const uint64_t count = shard_count(cache_shards);
  if (count == 0 || count > kMaxShards)
    return Error{"cache_shards=" + std::to_string(cache_shards) + " gives more than " + std::to_string(kMaxShards) +
                 " shards"};
  return count;
}

void CacheShard::set_capacity(uint64_t capacity) {
  capacity_ = capacity;
  // Capacity 10 gives 4 ways and 2 buckets (8 entries). Capacity 3 gives 3 ways and 1 bucket.
  // Capacity 0 gives no buckets, and inserts then return at once.
  ways_ = static_cast<uint32_t>(capacity < kMaxWays ? capacity : kMaxWays);
  max_buckets_ = ways_ == 0 ? 0 : capacity / ways_;
}

uint32_t CacheShard::hold(Bucket& b) {
  for (unsigned spins = 0;; ++spins) {
    uint32_t s = b.sequence.load(std::memory_order_relaxed);
    // An even sequence is free. The returned odd value lets `release` store the next even one, so
    // a reader that began earlier sees a changed sequence.
    if ((s & 1) == 0 && b.sequence.compare_exchange_weak(s, s + 1, std::memory_order_acquire,
                                                         std::memory_order_relaxed))
      return s + 1;
    if (spins >= 64) std::this_thread::yield();
  }
}

bool CacheShard::place(Bucket& b, uint64_t tagged, float distance) const {
  for (uint32_t w = 0; w < ways_; ++w) {
    const uint64_t k = b.tagged_keys[w].load(std::memory_order_relaxed);
    // Slots fill from the front and are never emptied, so a key already present is met before the
    // first empty slot.
    if (k == tagged || k == 0) {
      b.tagged_keys[w].store(tagged, std::memory_order_relaxed);
      b.distances[w].store(distance, std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

void CacheShard::grow(const Table* seen) {
  std::lock_guard guard(grow_mutex_);
  // Another insert already replaced `seen`; the caller retries on the newer table.
  if (table_.load(std::memory_order_acquire) != seen) return;
  uint64_t count = seen == nullptr ? std::min(kFirstBuckets, max_buckets_) : std::min(seen->count * 2, max_buckets_);
  for (;;) {
    auto table = std::make_unique<Table>(Table{count, std::make_unique<Bucket[]>(count)});  // all entries empty
    bool kept_all = true;
    // Each old bucket is held while copied, so no insert changes it mid-copy.
    for (uint64_t i = 0; seen != nullptr && i < seen->count; ++i) {
      Bucket& from = seen->buckets[i];
      const uint32_t held = hold(from);
      for (uint32_t w = 0; w < ways_; ++w)
        if (const uint64_t tagged = from.tagged_keys[w].load(std::memory_order_relaxed); tagged != 0)
          kept_all = place(table->buckets[bucket_of(tagged - 1, count)], tagged,
                           from.distances[w].load(std::memory_order_relaxed)) &&
                     kept_all;
      release(from, held);
    }
    // Below the full size nothing is dropped: a bucket that overflows while the entries
    // move makes the table larger still.
    if (kept_all || count == max_buckets_) {
      // Older tables stay in `tables_` because readers may still be inside them.
      table_.store(table.get(), std::memory_order_release);
      tables_.push_back(std::move(table));
      return;
    }
    count = std::min(count * 2, max_buckets_);
  }
}

void CacheShard::insert(uint64_t key, float distance) {
  const uint64_t tagged = key + 1;
  // 0 marks an empty entry. Key UINT64_MAX would wrap to 0, so it is never stored.
  if (tagged == 0 || max_buckets_ == 0) return;
  for (;;) {
    Table* t = table_.load(std::memory_order_acquire);
    if (t == nullptr) {
      grow(nullptr);
      continue;
    }
    Bucket& b = t->buckets[bucket_of(key, t->count)];
    const uint32_t held = hold(b);
    if (place(b, tagged, distance)) {
      release(b, held);
      return;
    }
    if (t->count < max_buckets_) {
      // `grow` holds every bucket of `t`, this one included, so holding it here would spin
      // forever.
      release(b, held);
      grow(t);
      continue;
    }
    // Only at full size does eviction happen, going round-robin through the ways.
    b.tagged_keys[b.next_victim].store(tagged, std::memory_order_relaxed);
    b.distances[b.next_victim].store(distance, std::memory_order_relaxed);
    b.next_victim = (b.next_victim + 1) % ways_;
    release(b, held);
    return;
  }
}

ShardedCache::ShardedCache(uint64_t capacity, uint64_t shards) {
  if (capacity == 0) return;
  const uint64_t count = shard_count(shards);
  require(count != 0, "attempt to divide by zero: no power-of-two shard count for cache_shards");
  uint64_t per_shard = capacity / count;
  // Capacity 3 over 8 shards gives every shard 1 entry, so the total can exceed the capacity.
  if (per_shard == 0) per_shard = 1;
  shards_ = std::make_unique<CacheShard[]>(count);
  for (uint64_t i = 0; i < count; ++i) shards_[i].set_capacity(per_shard);
  count_ = count;
  mask_ = static_cast<uint32_t>(count - 1);
}

ShardedEdgeSet::ShardedEdgeSet(uint64_t shards) {
  const uint64_t count = shard_count(shards);
  shards_.reserve(count);
  for (uint64_t i = 0; i < count; ++i) shards_.push_back(std::make_unique<Shard>());
  mask_ = count == 0 ? 0 : static_cast<uint32_t>(count - 1);
}

void ShardedEdgeSet::insert(uint32_t a, uint32_t b, float distance) {
  const size_t i = a & mask_;
  require(i < shards_.size(), "index out of range: the proximity-edge set has no shards");
  Shard& s = *shards_[i];
  std::lock_guard guard(s.mutex);
  s.map.insert_or_assign(pair_key(a, b), distance);
}

std::vector<ProximityEdge> ShardedEdgeSet::iter_all() const {
  std::vector<ProximityEdge> out;
  for (const auto& shard : shards_) {
    std::lock_guard guard(shard->mutex);
    out.reserve(out.size() + shard->map.size());
    for (const auto& [key, d] : shard->map)
      out.push_back(ProximityEdge{static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key), d});
  }
  return out;
}

}  // namespace morva

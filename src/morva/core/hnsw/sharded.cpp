#include "morva/core/hnsw/sharded.hpp"

#include <algorithm>
#include <bit>
#include <shared_mutex>

#include "morva/core/errors.hpp"

namespace morva {

uint64_t shard_count(uint64_t shards) {
  if (shards <= 1) return 1;
  if (shards > (uint64_t{1} << 63)) return 0;
  return std::bit_ceil(shards);
}

void CacheShard::set_capacity(uint64_t capacity) {
  capacity_ = capacity;
  ways_ = static_cast<uint32_t>(capacity < kMaxWays ? capacity : kMaxWays);
  max_buckets_ = ways_ == 0 ? 0 : capacity / ways_;
}

std::optional<float> CacheShard::get(uint64_t key) const {
  const uint64_t tagged = key + 1;
  if (tagged == 0) return std::nullopt;  // the one key that cannot be stored
  std::shared_lock guard(lock_);
  if (buckets_ == 0) return std::nullopt;
  const Bucket& b = table_[bucket_of(key, buckets_)];
  for (uint32_t w = 0; w < ways_; ++w)
    if (b.tagged_keys[w] == tagged) return b.distances[w];
  return std::nullopt;
}

bool CacheShard::place(Bucket* table, uint64_t buckets, uint64_t tagged, float distance) const {
  Bucket& b = table[bucket_of(tagged - 1, buckets)];
  for (uint32_t w = 0; w < ways_; ++w) {
    if (b.tagged_keys[w] == tagged || b.tagged_keys[w] == 0) {
      b.tagged_keys[w] = tagged;
      b.distances[w] = distance;
      return true;
    }
  }
  return false;
}

void CacheShard::grow() {
  uint64_t buckets = buckets_ == 0 ? std::min(kFirstBuckets, max_buckets_) : std::min(buckets_ * 2, max_buckets_);
  for (;;) {
    auto table = std::make_unique<Bucket[]>(buckets);  // zeroed: every entry empty
    bool kept_all = true;
    for (uint64_t i = 0; i < buckets_; ++i)
      for (uint32_t w = 0; w < ways_; ++w)
        if (const uint64_t tagged = table_[i].tagged_keys[w]; tagged != 0)
          kept_all = place(table.get(), buckets, tagged, table_[i].distances[w]) && kept_all;
    // Below the full size nothing is dropped: a bucket that overflows while the entries
    // move makes the table larger still.
    if (kept_all || buckets == max_buckets_) {
      view_buckets_.store(0, std::memory_order_relaxed);
      view_table_.store(table.get(), std::memory_order_relaxed);
      view_buckets_.store(buckets, std::memory_order_relaxed);
      table_ = std::move(table);
      buckets_ = buckets;
      return;
    }
    buckets = std::min(buckets * 2, max_buckets_);
  }
}

void CacheShard::insert(uint64_t key, float distance) {
  const uint64_t tagged = key + 1;
  if (tagged == 0 || max_buckets_ == 0) return;
  std::unique_lock guard(lock_);
  if (buckets_ == 0) grow();
  while (!place(table_.get(), buckets_, tagged, distance)) {
    if (buckets_ < max_buckets_) {
      grow();
      continue;
    }
    Bucket& b = table_[bucket_of(key, buckets_)];
    b.tagged_keys[b.next_victim] = tagged;
    b.distances[b.next_victim] = distance;
    b.next_victim = (b.next_victim + 1) % ways_;
    return;
  }
}

ShardedCache::ShardedCache(uint64_t capacity, uint64_t shards) {
  if (capacity == 0) return;
  const uint64_t count = shard_count(shards);
  require(count != 0, "attempt to divide by zero: no power-of-two shard count for cache_shards");
  uint64_t per_shard = capacity / count;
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

#include "morva/core/hnsw/sharded.hpp"

#include <bit>
#include <shared_mutex>

#include "morva/core/errors.hpp"

namespace morva {

uint64_t shard_count(uint64_t shards) {
  if (shards <= 1) return 1;
  if (shards > (uint64_t{1} << 63)) return 0;
  return std::bit_ceil(shards);
}

CacheShard::CacheShard(uint64_t capacity) : capacity_(capacity) {
  ways_ = capacity < kMaxWays ? capacity : kMaxWays;
  buckets_ = capacity / ways_;
}

std::optional<float> CacheShard::get(uint64_t key) const {
  std::shared_lock guard(lock_);
  if (!entries_) return std::nullopt;
  const Entry* bucket = &entries_[(PairBuildHasher{}(key) % buckets_) * ways_];
  for (uint64_t w = 0; w < ways_; ++w)
    if (bucket[w].tagged_key == key + 1) return bucket[w].distance;
  return std::nullopt;
}

void CacheShard::insert(uint64_t key, float distance) {
  std::unique_lock guard(lock_);
  if (!entries_) {
    entries_ = std::make_unique<Entry[]>(buckets_ * ways_);
    next_victim_ = std::make_unique<uint8_t[]>(buckets_);
  }
  const uint64_t b = PairBuildHasher{}(key) % buckets_;
  Entry* bucket = &entries_[b * ways_];
  for (uint64_t w = 0; w < ways_; ++w) {
    if (bucket[w].tagged_key == key + 1 || bucket[w].tagged_key == 0) {
      bucket[w] = Entry{key + 1, distance};
      return;
    }
  }
  uint8_t& victim = next_victim_[b];
  bucket[victim] = Entry{key + 1, distance};
  victim = static_cast<uint8_t>((victim + 1) % ways_);
}

ShardedCache::ShardedCache(uint64_t capacity, uint64_t shards) {
  if (capacity == 0) return;
  const uint64_t count = shard_count(shards);
  require(count != 0, "attempt to divide by zero: no power-of-two shard count for cache_shards");
  uint64_t per_shard = capacity / count;
  if (per_shard == 0) per_shard = 1;
  shards_.reserve(count);
  for (uint64_t i = 0; i < count; ++i) shards_.push_back(std::make_unique<CacheShard>(per_shard));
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

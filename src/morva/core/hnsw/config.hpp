// The tuning values of one approximate index. A plain value, copied wherever it goes and
// never validated. The declared field order below is the order of dict(), of the long text
// and of the index file.
#pragma once

#include <cstdint>
#include <string>

namespace morva {

struct HNSWConfig {
  uint64_t m = 16;
  uint64_t m_max = 16;
  uint64_t m_max0 = 32;
  double m_l = 0.36;
  uint64_t ef_init = 1;
  uint64_t ef_construction = 64;
  bool extend_candidates = false;
  bool keep_pruned_connections = true;
  bool keep_all_edges = true;
  uint64_t cache_capacity = 2000000;
  uint64_t cache_shards = 64;
  float proximity_threshold = 0.5f;
  uint64_t n_threads = 0;
  bool shuffle = false;
  bool use_heuristic = true;
  bool strict_ef = false;
  bool threshold_based_neighbourhood = false;

  // Field by field; the floating fields compare numerically (NaN never equal, 0 == -0).
  friend bool operator==(const HNSWConfig&, const HNSWConfig&) = default;
};

// "HNSWConfig(threshold=0.5, ef_c=64)"
std::string config_short_text(const HNSWConfig& c);
// Nine lines, every field in declared order.
std::string config_long_text(const HNSWConfig& c);

}  // namespace morva

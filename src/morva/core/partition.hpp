// Cluster-wise train/test split: whole clusters go to the test side, drawn reproducibly
// from a seed; optionally training points next to a test cluster are dropped as well.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "morva/core/graph/csr_graph.hpp"
#include "morva/core/result.hpp"

namespace morva {

struct Split {
  std::vector<uint64_t> train;  // ascending
  std::vector<uint64_t> test;   // ascending
};

inline constexpr const char* kNoClustersMessage = "Found no clusters because the vector is empty";

// Cluster ids are listed as 32-bit values and shuffled with 32-bit draws, so the largest
// label must stay below this.
inline constexpr uint64_t kMaxClusterIds = UINT32_MAX - 1;

// Number of cluster ids drawn for the test side: ceil(test_ratio * ids) in single
// precision; negative and NaN give 0.
uint64_t test_id_count(float test_ratio, uint64_t n_ids);

// Without a seed, the milliseconds of the system clock since the Unix epoch seed the draw.
Result<Split> partition_dataset(std::span<const uint64_t> clusters, const CsrGraph& graph,
                                std::optional<uint64_t> seed, bool post_filtering, float test_ratio);

}  // namespace morva

// Leiden community detection: fast local moving, refinement into well-connected
// sub-communities and aggregation, repeated until nothing moves or the iteration budget ends.
#pragma once

#include <cstdint>
#include <vector>

#include "morva/core/graph/csr_graph.hpp"
#include "morva/core/random/random_bits.hpp"

namespace morva {

enum class LeidenObjective : uint8_t {
  Modularity = 0,  // node weight = strength, resolution = gamma / (sum of strengths)
  CPM = 1,         // node weight = 1, resolution = gamma
};

struct LeidenParams {
  float gamma = 1.0f;
  double beta = 0.01;
  uint64_t n_iterations = 2;  // 0: until an iteration moves no node
  LeidenObjective objective = LeidenObjective::Modularity;
};

// One dense label per node (0 .. k-1 for k communities). Random choices come from `rng`.
std::vector<uint64_t> find_communities(const CsrGraph& graph, const LeidenParams& params, RandomBits& rng);

// The same, drawing from the calling thread's generator.
std::vector<uint64_t> find_communities(const CsrGraph& graph, const LeidenParams& params);

}  // namespace morva

// Connected components as cluster labels, and the most populous label of a label list.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "morva/core/graph/csr_graph.hpp"

namespace morva {

// One label per node, numbered by first appearance in node order (node 0 has label 0).
// Weights play no part; self-loops join nothing.
std::vector<uint64_t> find_connected_components(const CsrGraph& graph);

// (label, count) of the most frequent label; ties go to the smallest label; (0, 0) when empty.
std::pair<uint64_t, uint64_t> largest_cluster(std::span<const uint64_t> labels);

}  // namespace morva

// A plain list of weighted edges between item ids, with the node count of the graph they
// belong to. It does not sort, deduplicate, symmetrise or validate.
#pragma once

#include <cstdint>
#include <vector>

namespace morva {

struct Edge {
  uint32_t src;
  uint32_t dst;
  float weight;
};
static_assert(sizeof(Edge) == 12);

struct EdgeStore {
  std::vector<Edge> edges;
  uint64_t node_count = 0;
};

}  // namespace morva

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

// Joins edge lists (one per row, or per block of rows) in order into one list, releasing
// each as it goes.
inline std::vector<Edge> join_edge_rows(std::vector<std::vector<Edge>>& rows) {
  size_t total = 0;
  for (const auto& row : rows) total += row.size();
  std::vector<Edge> edges;
  edges.reserve(total);
  for (auto& row : rows) {
    edges.insert(edges.end(), row.begin(), row.end());
    std::vector<Edge>().swap(row);
  }
  return edges;
}

}  // namespace morva

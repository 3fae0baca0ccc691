// A plain list of weighted edges between item ids, with the node count of the graph they
// belong to. It does not sort, deduplicate, symmetrise or validate.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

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

// Joins edge lists in order into one list and releases them. The lists are copied to their
// places as tasks of the current worker pool: call it on the pool of the search that made
// them (inside with_worker_pool).
inline std::vector<Edge> join_edge_lists(std::vector<std::vector<Edge>>& lists) {
  std::vector<size_t> starts(lists.size() + 1, 0);
  for (size_t i = 0; i < lists.size(); ++i) starts[i + 1] = starts[i] + lists[i].size();
  std::vector<Edge> edges(starts.back());
  tbb::parallel_for(tbb::blocked_range<size_t>(0, lists.size()), [&](const tbb::blocked_range<size_t>& range) {
    for (size_t i = range.begin(); i != range.end(); ++i) {
      std::copy(lists[i].begin(), lists[i].end(), edges.begin() + static_cast<std::ptrdiff_t>(starts[i]));
      std::vector<Edge>().swap(lists[i]);
    }
  });
  return edges;
}

}  // namespace morva

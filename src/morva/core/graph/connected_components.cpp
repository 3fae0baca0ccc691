/*
 * Labels connected components with a union-find over every row entry, then numbers the roots in
 * node order; largest_cluster counts labels in a hash map and picks the biggest.
 */
#include "morva/core/graph/connected_components.hpp"

#include <unordered_map>

namespace morva {
namespace {

// Union by rank with path compression; ids fit in 32 bits because graph ids do.
class UnionFind {
 public:
  explicit UnionFind(uint64_t n) : parent_(n), rank_(n, 0) {
    for (uint64_t i = 0; i < n; ++i) parent_[i] = static_cast<uint32_t>(i);
  }
  // Two passes: walk up to the root, then point every node on that path straight at it.
  uint32_t find(uint32_t x) {
    uint32_t root = x;
    while (parent_[root] != root) root = parent_[root];
    while (parent_[x] != root) {
      uint32_t next = parent_[x];
      parent_[x] = root;
      x = next;
    }
    return root;
  }
  void unite(uint32_t a, uint32_t b) {
    a = find(a);
    b = find(b);
    if (a == b) return;
    // The shallower tree goes under the deeper; rank grows only when both trees were equally deep.
    if (rank_[a] < rank_[b]) std::swap(a, b);
    parent_[b] = a;
    if (rank_[a] == rank_[b]) ++rank_[a];
  }

 private:
  std::vector<uint32_t> parent_;
  std::vector<uint8_t> rank_;
};

}  // namespace

std::vector<uint64_t> find_connected_components(const CsrGraph& graph) {
  const uint64_t n = graph.n();
  UnionFind sets(n);
  for (uint64_t i = 0; i < n; ++i) {
    for (const CsrEntry& e : graph.row(i)) {
      // Each undirected edge appears in both rows, so it is united twice; the second call finds
      // one root and returns.
      if (e.node != i) sets.unite(static_cast<uint32_t>(i), e.node);
    }
  }
  constexpr uint64_t kNoLabel = UINT64_MAX;
  std::vector<uint64_t> label_of_root(n, kNoLabel);
  std::vector<uint64_t> labels(n);
  uint64_t next = 0;
  for (uint64_t i = 0; i < n; ++i) {
    uint32_t r = sets.find(static_cast<uint32_t>(i));
    // Example: roots 5, 2, 5 for nodes 0, 1, 2 give labels 0, 1, 0.
    if (label_of_root[r] == kNoLabel) label_of_root[r] = next++;
    labels[i] = label_of_root[r];
  }
  return labels;
}

std::pair<uint64_t, uint64_t> largest_cluster(std::span<const uint64_t> labels) {
  std::unordered_map<uint64_t, uint64_t> counts;
  for (uint64_t label : labels) ++counts[label];
  std::pair<uint64_t, uint64_t> best{0, 0};
  for (const auto& [label, count] : counts) {
    if (count > best.second || (count == best.second && label < best.first)) best = {label, count};
  }
  return best;
}

}  // namespace morva

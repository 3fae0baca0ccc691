// Modularity score shared by the graph tests.
#pragma once

#include <cstdint>
#include <vector>

#include "morva/core/graph/csr_graph.hpp"

namespace graph_test {

// Newman modularity (resolution 1) of labels on an undirected graph without self-loops.
inline double modularity(const morva::CsrGraph& g, const std::vector<uint64_t>& labels) {
  double two_m = 0.0;
  std::vector<double> strength(g.n(), 0.0);
  for (uint64_t v = 0; v < g.n(); ++v) {
    for (const auto& e : g.row(v)) strength[v] += e.weight;
    two_m += strength[v];
  }
  uint64_t k = 0;
  for (uint64_t l : labels) k = l + 1 > k ? l + 1 : k;
  std::vector<double> inside(k, 0.0), total(k, 0.0);
  for (uint64_t v = 0; v < g.n(); ++v) {
    total[labels[v]] += strength[v];
    for (const auto& e : g.row(v)) {
      if (labels[e.node] == labels[v]) inside[labels[v]] += e.weight;
    }
  }
  double q = 0.0;
  for (uint64_t c = 0; c < k; ++c) q += inside[c] / two_m - (total[c] / two_m) * (total[c] / two_m);
  return q;
}

}  // namespace graph_test

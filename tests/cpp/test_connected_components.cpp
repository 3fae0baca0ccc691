/*
 * Checks that connected components are labelled on CsrGraphs built from small edge tables, and
 * checks the helper that returns the most frequent label with its count.
 */
#include <vector>

#include "check.hpp"
#include "morva/core/graph/connected_components.hpp"

using namespace morva;

TEST(components_are_labelled_by_first_appearance) {
  struct Case {
    uint64_t n;
    std::vector<Edge> edges;
    std::vector<uint64_t> expected;
  };
  // Labels are given in the order nodes are first met by index. In the last case node 1 is
  // isolated, so the chain 0-4-3-2 takes label 0 and node 1 takes label 1.
  const std::vector<Case> cases = {
      {0, {}, {}},
      {4, {}, {0, 1, 2, 3}},
      {6, {{0, 1, 0.9f}, {1, 2, 0.8f}, {3, 4, 0.7f}, {4, 5, 0.6f}}, {0, 0, 0, 1, 1, 1}},
      {6, {{4, 5, 0.1f}, {0, 5, 0.1f}}, {0, 1, 2, 3, 0, 0}},
      {3, {{1, 1, 0.5f}}, {0, 1, 2}},                             // a self-loop joins nothing
      {3, {{2, 0, 0.0f}, {1, 2, -1.0f}}, {0, 0, 0}},             // weights play no part
      {5, {{3, 4, 0.1f}, {2, 3, 0.1f}, {0, 4, 0.1f}}, {0, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // g.value() is taken without checking ok(), so every table entry must keep its endpoints below
    // n.
    auto g = CsrGraph::from_edges(c.n, c.edges, INWeightType::Similarity);
    CHECK(find_connected_components(g.value()) == c.expected);
  }
}

TEST(largest_cluster_counts_any_labels) {
  using Pair = std::pair<uint64_t, uint64_t>;
  CHECK((largest_cluster(std::vector<uint64_t>{}) == Pair{0, 0}));
  CHECK((largest_cluster(std::vector<uint64_t>{7, 3, 7}) == Pair{7, 2}));
  CHECK((largest_cluster(std::vector<uint64_t>{9, 2, 9, 2, 5}) == Pair{2, 2}));  // ties: smallest label
  CHECK((largest_cluster(std::vector<uint64_t>{UINT64_MAX}) == Pair{UINT64_MAX, 1}));
}

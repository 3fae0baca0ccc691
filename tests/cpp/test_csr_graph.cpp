/*
 * Tests how CsrGraph is built from edge lists: the row and offset layout, weight conversion by
 * INWeightType, float sums of stored weights, range errors and induced subgraphs. build requires
 * from_edges to succeed. row_of copies a row into (node, weight) pairs so whole rows can be
 * compared at once. Expected sums start at -0.0f and add the weights in input order, matching the
 * -0.0f that the empty-graph test shows the graph reports when it has no edges.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include "check.hpp"
#include "morva/core/graph/csr_graph.hpp"

using namespace morva;

namespace {

CsrGraph build(uint64_t n, std::vector<Edge> edges, INWeightType code = INWeightType::Similarity) {
  auto g = CsrGraph::from_edges(n, edges, code);
  CHECK(g.ok());
  return std::move(g).value();
}

// Equality alone cannot tell -0.0f from 0.0f, so the sign bit is checked as well.
bool is_negative_zero(float x) { return x == 0.0f && std::signbit(x); }

std::vector<std::pair<uint32_t, float>> row_of(const CsrGraph& g, uint64_t v) {
  std::vector<std::pair<uint32_t, float>> out;
  for (const CsrEntry& e : g.row(v)) out.emplace_back(e.node, e.weight);
  return out;
}

}  // namespace

TEST(csr_rows_keep_input_order_and_parallel_edges) {
  // Two identical edges, a self-loop and an edge listed "backwards".
  CsrGraph g = build(4, {{0, 1, 0.3f}, {2, 2, 0.5f}, {0, 1, 0.3f}, {3, 0, 0.25f}});
  CHECK_EQ(g.n(), 4u);
  // Each edge is stored in both endpoint rows and a self-loop only once, so rows 0 to 3 hold 3, 2,
  // 1 and 1 entries, and the offsets are their running totals 0, 3, 5, 6, 7.
  CHECK((std::vector<uint64_t>(g.offsets().begin(), g.offsets().end()) == std::vector<uint64_t>{0, 3, 5, 6, 7}));
  CHECK((row_of(g, 0) == std::vector<std::pair<uint32_t, float>>{{1, 0.3f}, {1, 0.3f}, {3, 0.25f}}));
  CHECK((row_of(g, 1) == std::vector<std::pair<uint32_t, float>>{{0, 0.3f}, {0, 0.3f}}));
  CHECK((row_of(g, 2) == std::vector<std::pair<uint32_t, float>>{{2, 0.5f}}));
  CHECK_EQ(g.strength(2), 0.5f);  // a self-loop counts once
  float m = -0.0f;
  for (float w : {0.3f, 0.5f, 0.3f, 0.25f}) m += w;
  // m adds each input edge once, in list order, so the parallel edge counts twice and the
  // self-loop once.
  CHECK_EQ(g.m(), m);
}

TEST(csr_weight_conversions) {
  struct Case {
    INWeightType code;
    float stored;
    float expected;
  };
  // Distance maps d to 1/(1+d), so 0 gives 1 and 1 gives 0.5. SimilarityComplement gives 1 - w,
  // Unweighted gives 1, and Similarity keeps w even when it is negative.
  const Case cases[] = {
      {INWeightType::Distance, 0.0f, 1.0f},
      {INWeightType::Distance, 1.0f, 0.5f},
      {INWeightType::Distance, 0.9f, 1.0f / 1.9f},
      {INWeightType::SimilarityComplement, 0.25f, 0.75f},
      {INWeightType::Unweighted, 0.4f, 1.0f},
      {INWeightType::Similarity, -2.5f, -2.5f},
  };
  for (const Case& c : cases) {
    CsrGraph g = build(2, {{0, 1, c.stored}}, c.code);
    // Both directions of the edge must carry the same converted weight.
    CHECK_EQ(g.row(0)[0].weight, c.expected);
    CHECK_EQ(g.row(1)[0].weight, c.expected);
    CHECK_EQ(g.m(), -0.0f + c.stored);  // m sums stored weights, not converted ones
  }
  // Distance of -1 divides by zero and goes through unchanged.
  CHECK(std::isinf(build(2, {{0, 1, -1.0f}}, INWeightType::Distance).row(0)[0].weight));
}

TEST(csr_empty_graph_sums_are_negative_zero) {
  CsrGraph g = build(3, {});
  CHECK(is_negative_zero(g.m()));
  CHECK(is_negative_zero(g.strength(1)));
  for (uint64_t off : g.offsets()) CHECK_EQ(off, 0u);
  CsrGraph none = build(0, {});
  // A graph of 0 nodes still keeps one offset entry.
  CHECK_EQ(none.offsets().size(), 1u);
}

TEST(csr_rejects_bad_endpoints_and_nodes) {
  std::vector<Edge> out_of_range = {{0, 5, 0.1f}};
  auto g = CsrGraph::from_edges(2, out_of_range, INWeightType::Distance);
  CHECK(!g.ok());
  CHECK_EQ(g.error(), std::string("edge (0, 5) has an endpoint not below the node count 2"));
  // Ids are 32-bit, so a node count past them is refused before anything is allocated.
  CHECK(!CsrGraph::from_edges(uint64_t{1} << 40, {}, INWeightType::Distance).ok());

  CsrGraph ok = build(2, {{0, 1, 0.1f}});
  // neighbors accepts ids below n and returns an error result for any id at or above it.
  CHECK(ok.neighbors(1).ok());
  CHECK(!ok.neighbors(2).ok());
  CHECK_EQ(ok.checked_strength(7).error(), std::string("node 7 out of range for CsrGraph of 2 nodes"));
}

TEST(csr_subgraph_keeps_induced_edges_once) {
  // Path 0-1-2-3 plus a self-loop on 3.
  CsrGraph path = build(4, {{0, 1, 0.9f}, {1, 2, 0.8f}, {2, 3, 0.6f}, {3, 3, 0.2f}});
  std::vector<uint64_t> nodes = {2, 0, 3};
  auto sub = path.subgraph(nodes);
  CHECK(sub.ok());
  auto& [g, map] = sub.value();
  // New ids are positions in the nodes list, and map pairs each original id with its new id: 2
  // becomes 0, 0 becomes 1 and 3 becomes 2.
  CHECK((map == CsrGraph::IdMap{{0, 1}, {2, 0}, {3, 2}}));
  CHECK_EQ(g.n(), 3u);
  CHECK((row_of(g, 0) == std::vector<std::pair<uint32_t, float>>{{2, 0.6f}}));
  CHECK(row_of(g, 1).empty());
  CHECK((row_of(g, 2) == std::vector<std::pair<uint32_t, float>>{{0, 0.6f}, {2, 0.2f}}));
  // Only edges with both ends in the set survive. So m is 0.6 from edge 2-3 plus the 0.2
  // self-loop, and edges 0-1 and 1-2 are dropped.
  CHECK_EQ(g.m(), -0.0f + 0.6f + 0.2f);

  auto empty = path.subgraph({});
  CHECK(empty.ok() && empty.value().first.n() == 0 && empty.value().second.empty());

  std::vector<uint64_t> repeated = {1, 2, 1};
  // A repeated node is refused with an error that names it; it is not silently merged.
  CHECK_EQ(path.subgraph(repeated).error(), std::string("node 1 appears more than once in the subgraph nodes"));
  std::vector<uint64_t> outside = {0, 4};
  CHECK(!path.subgraph(outside).ok());
}

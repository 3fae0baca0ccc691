/*
 * Tests community detection: helpers build a similarity-weighted CSR graph, run find_communities
 * from a seeded RandomBits source, and check that labels are dense. The tests cover
 * reindex_membership renumbering, worked examples whose answer must not depend on seed or
 * iteration count, isolated nodes and self-loops, and recovery of planted groups measured against
 * the truth's modularity. They also check dense labels on random multigraphs and that runs finish
 * on an all-negative graph. An iteration count of 0 is run alongside positive counts throughout.
 */
#include <algorithm>
#include <set>
#include <vector>

#include "check.hpp"
#include "morva/core/graph/leiden.hpp"
#include "morva/core/graph/membership.hpp"
#include "morva/core/random.hpp"
#include "graph_test_util.hpp"

using namespace morva;
using morva::random::SeedableGenerator;

namespace {

// The test takes value() directly, so it assumes every edge list given here is accepted.
CsrGraph build(uint64_t n, const std::vector<Edge>& edges) {
  return CsrGraph::from_edges(n, edges, INWeightType::Similarity).value();
}

std::vector<uint64_t> run(const CsrGraph& g, LeidenObjective objective, float gamma, uint64_t n_iterations,
                          uint64_t seed) {
  // A fresh generator per call means two runs with the same seed draw the same stream.
  SeedableGenerator bits(seed);
  RandomBits rng(bits);
  LeidenParams p;
  p.objective = objective;
  p.gamma = gamma;
  p.n_iterations = n_iterations;
  return find_communities(g, p, rng);
}

// A sorted set of distinct labels whose smallest is 0 and largest is size-1 must hold every value
// in between; e.g. {0,2,2} gives distinct {0,2}, and 2 is not 1, so it is false; no labels count
// as dense.
bool dense(const std::vector<uint64_t>& labels) {
  std::set<uint64_t> distinct(labels.begin(), labels.end());
  return distinct.empty() || (*distinct.begin() == 0 && *distinct.rbegin() == distinct.size() - 1);
}

}  // namespace

TEST(reindex_membership_numbers_by_first_appearance) {
  std::vector<uint32_t> m = {5, 2, 5, 0, 2};
  // Labels are renumbered by first appearance (5 to 0, 2 to 1, 0 to 2), and the count 3 is
  // returned; 6 exceeds every label in m.
  CHECK_EQ(reindex_membership(m, 6), 3u);
  CHECK((m == std::vector<uint32_t>{0, 1, 0, 2, 1}));
}

// Two unit triangles joined by a 0.1 edge split in two; with CPM at gamma 2.0, above every edge
// weight, each node stays alone; the path splits between its two weaker middle links.
TEST(leiden_worked_examples_under_any_draws) {
  const CsrGraph triangles =
      build(6, {{0, 1, 1}, {1, 2, 1}, {0, 2, 1}, {3, 4, 1}, {4, 5, 1}, {3, 5, 1}, {2, 3, 0.1f}});
  const CsrGraph path = build(4, {{0, 1, 0.9f}, {1, 2, 0.8f}, {2, 3, 0.6f}});
  struct Case {
    const CsrGraph* graph;
    LeidenObjective objective;
    float gamma;
    std::vector<uint64_t> expected;
  };
  const std::vector<Case> cases = {
      {&triangles, LeidenObjective::Modularity, 1.0f, {0, 0, 0, 1, 1, 1}},
      {&triangles, LeidenObjective::CPM, 0.5f, {0, 0, 0, 1, 1, 1}},
      {&triangles, LeidenObjective::CPM, 2.0f, {0, 1, 2, 3, 4, 5}},
      {&path, LeidenObjective::Modularity, 1.0f, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    // Each case must give the same labels for 200 seeds at every listed iteration count.
    for (uint64_t iterations : {1, 2, 3, 0}) {
      for (uint64_t seed = 0; seed < 200; ++seed) {
        CHECK(run(*c.graph, c.objective, c.gamma, iterations, seed) == c.expected);
      }
    }
  }
}

TEST(leiden_leaves_unconnected_nodes_alone) {
  const std::vector<uint64_t> identity = {0, 1, 2, 3};
  for (auto objective : {LeidenObjective::Modularity, LeidenObjective::CPM}) {
    CHECK(run(build(0, {}), objective, 1.0f, 2, 1).empty());
    CHECK(run(build(4, {}), objective, 1.0f, 2, 1) == identity);
    // Heavy self-loops never pull a node anywhere.
    CHECK(run(build(4, {{1, 1, 5.0f}, {2, 2, 5.0f}}), objective, 0.1f, 0, 1) == identity);
  }
  // A self-loop still weighs in the node's strength under modularity: the triangle holds.
  const auto labels = run(build(4, {{0, 1, 1}, {1, 2, 1}, {0, 2, 1}, {3, 3, 1}}), LeidenObjective::Modularity, 1.0f, 2, 3);
  // The isolated node 3 still gets its own label 1 after the triangle's 0.
  CHECK((labels == std::vector<uint64_t>{0, 0, 0, 1}));
}

TEST(leiden_recovers_planted_groups) {
  // 8 groups of 30 nodes, dense inside and sparse between, with varied weights.
  const uint64_t groups = 8, size = 30, n = groups * size;
  SeedableGenerator gen(42);
  auto uniform = [&] { return morva::random::unit_f64(gen); };
  std::vector<Edge> edges;
  for (uint32_t a = 0; a < n; ++a) {
    for (uint32_t b = a + 1; b < n; ++b) {
      const bool same = a / size == b / size;
      // Pairs inside a group link with probability 0.4 and across groups with 0.01; weights are
      // 0.5 plus a uniform draw.
      if (uniform() < (same ? 0.4 : 0.01)) edges.push_back({a, b, static_cast<float>(0.5 + uniform())});
    }
  }
  const CsrGraph g = build(n, edges);
  std::vector<uint64_t> truth(n);
  for (uint64_t v = 0; v < n; ++v) truth[v] = v / size;
  // The found partition must reach at least the planted modularity, with 1e-9 slack for rounding.
  const double q_truth = graph_test::modularity(g, truth);

  for (uint64_t seed = 0; seed < 20; ++seed) {
    for (uint64_t iterations : {2, 0}) {
      const auto labels = run(g, LeidenObjective::Modularity, 1.0f, iterations, seed);
      CHECK(dense(labels));
      CHECK(graph_test::modularity(g, labels) >= q_truth - 1e-9);
      // Same partition as the planted one, up to the label names.
      for (uint64_t v = 0; v < n; ++v) {
        // Each node must match the first, middle and last member of its group; e.g. v=47 sits in
        // group 1, so w is 30, 45 and 59.
        for (uint64_t u : {uint64_t{0}, size / 2, size - 1}) {
          const uint64_t w = (v / size) * size + u;
          CHECK(labels[v] == labels[w]);
        }
        // Nodes exactly one group apart must get different labels.
        if (v + size < n) CHECK(labels[v] != labels[v + size]);
      }
    }
  }
}

TEST(leiden_labels_are_dense_on_random_graphs) {
  // Sparse random graphs with isolated nodes, self-loops and parallel edges.
  for (uint64_t seed = 0; seed < 30; ++seed) {
    SeedableGenerator gen(seed * 7919);
    // n falls between 50 and 249.
    const uint64_t n = 50 + gen.next_u64() % 200;
    std::vector<Edge> edges;
    for (uint64_t k = 0; k < 2 * n; ++k) {
      const auto a = static_cast<uint32_t>(gen.next_u64() % n);
      const auto b = static_cast<uint32_t>(gen.next_u64() % n);
      // Equal endpoints make self-loops, repeated pairs make parallel edges, and weights run from
      // 0 to 0.99 in steps of 0.01, zero included.
      edges.push_back({a, b, static_cast<float>((gen.next_u64() % 100) / 100.0)});
    }
    const CsrGraph g = build(n, edges);
    for (auto objective : {LeidenObjective::Modularity, LeidenObjective::CPM}) {
      const auto labels = run(g, objective, objective == LeidenObjective::CPM ? 0.05f : 1.0f, 0, seed);
      CHECK_EQ(labels.size(), n);
      CHECK(dense(labels));
    }
  }
}

TEST(leiden_ends_when_negative_weights_let_nodes_move_in_circles) {
  // Under most draws the moving on this all-negative graph never settles by itself.
  const CsrGraph g = build(7, {{3, 3, -0.25f}, {2, 3, -0.5f}, {5, 3, -0.25f}, {2, 0, -1}, {1, 6, -0.5f},
                               {5, 5, -0.5f},  {5, 2, -0.25f}, {6, 4, -0.5f}, {6, 6, -0.5f}, {3, 0, -0.25f},
                               {2, 5, -1},     {0, 4, -0.5f},  {6, 3, -1},    {4, 5, -0.5f}, {2, 6, -0.25f},
                               {1, 4, -0.75f}, {3, 4, -1},     {2, 3, -1}});
  for (uint64_t iterations : {1, 0}) {
    for (uint64_t seed = 0; seed < 20; ++seed) {
      // Only termination and well-formed labels are checked, since the partition itself varies by
      // draw.
      const auto labels = run(g, LeidenObjective::Modularity, 0.5f, iterations, seed);
      CHECK_EQ(labels.size(), 7u);
      CHECK(dense(labels));
    }
  }
}

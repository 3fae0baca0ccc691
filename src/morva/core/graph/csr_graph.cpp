/*
 * Builds a compressed-row graph from an edge list in two passes: count each endpoint's entries
 * into offsets, prefix-sum them, then scatter converted weights through per-row cursors.
 * from_edges validates input and turns allocation failure into an error; subgraph relabels a node
 * set and rebuilds through the same path. Accessors with checked variants report out-of-range
 * nodes as errors.
 */
#include "morva/core/graph/csr_graph.hpp"

#include "morva/core/text/concat.hpp"
#include <new>
#include <stdexcept>

namespace morva {

float convert_weight(float w, INWeightType code) {
  switch (code) {
    case INWeightType::Similarity:
      return w;
    case INWeightType::Distance:
      // Distance 0 gives 1 and distance 1 gives 0.5.
      return 1.0f / (w + 1.0f);
    case INWeightType::SimilarityComplement:
      return 1.0f - w;
    case INWeightType::Unweighted:
      return 1.0f;
  }
  internal_error("unknown INWeightType");
}

Result<CsrGraph> CsrGraph::from_edges(uint64_t node_count, std::span<const Edge> edges, INWeightType code) {
  if (node_count > kMaxGraphNodes) {
    return Error{concat_text("node count ", node_count, " is too large for a graph (at most ", kMaxGraphNodes, " nodes)")};
  }
  for (const Edge& e : edges) {
    if (e.src >= node_count || e.dst >= node_count) {
      return Error{concat_text("edge (", e.src, ", ", e.dst, ") has an endpoint not below the node count ", node_count)};
    }
  }
  try {
    return from_valid_edges(node_count, edges, code);
  } catch (const std::bad_alloc&) {
    // Allocation failure from caller-sized input becomes an error result.
    return Error{concat_text("not enough memory for a graph of ", node_count, " nodes and ", edges.size(), " edges")};
  } catch (const std::length_error&) {
    return Error{concat_text("not enough memory for a graph of ", node_count, " nodes and ", edges.size(), " edges")};
  }
}

CsrGraph CsrGraph::from_valid_edges(uint64_t node_count, std::span<const Edge> edges, INWeightType code) {
  CsrGraph g;
  g.n_ = node_count;
  // Negative zero is the additive identity, so an empty list sums to -0 and any other sum is
  // unchanged.
  float m = -0.0f;
  for (const Edge& e : edges) m += e.weight;
  g.m_ = m;

  std::vector<uint64_t>& off = g.offsets_;
  off.assign(node_count + 1, 0);
  for (const Edge& e : edges) {
    require(e.src < node_count && e.dst < node_count, "edge endpoint not below the node count");
    off[e.src + 1] += 1;
    // A self-loop takes one slot, in its own row only; other edges take one in each endpoint's
    // row.
    if (e.src != e.dst) off[e.dst + 1] += 1;
  }
  // Example: 3 nodes, edges (0,1),(1,2) give counts 0,1,2,1 and offsets 0,1,3,4.
  for (uint64_t i = 1; i <= node_count; ++i) off[i] += off[i - 1];

  g.adjacency_.resize(off[node_count]);
  // Cursors start at each row's offset; reuse a copy of the offsets for them.
  std::vector<uint64_t> cursor(off.begin(), off.end() - 1);
  CsrEntry* adj = g.adjacency_.data();
  for (const Edge& e : edges) {
    float w = convert_weight(e.weight, code);
    // Entries in a row follow input edge order, since cursors only advance.
    adj[cursor[e.src]++] = CsrEntry{e.dst, w};
    if (e.src != e.dst) adj[cursor[e.dst]++] = CsrEntry{e.src, w};
  }
  return g;
}

float CsrGraph::strength(uint64_t v) const {
  float s = -0.0f;
  for (const CsrEntry& e : row(v)) s += e.weight;
  return s;
}

Status CsrGraph::check_node(uint64_t v) const {
  if (v >= n_) return Error{concat_text("node ", v, " out of range for CsrGraph of ", n_, " nodes")};
  return success();
}

Result<std::span<const CsrEntry>> CsrGraph::neighbors(uint64_t v) const {
  if (Status s = check_node(v); !s) return Error{s.error()};
  return row(v);
}

Result<float> CsrGraph::checked_strength(uint64_t v) const {
  if (Status s = check_node(v); !s) return Error{s.error()};
  return strength(v);
}

Result<std::pair<CsrGraph, CsrGraph::IdMap>> CsrGraph::subgraph(std::span<const uint64_t> nodes) const {
  // A dense old -> new table keeps the walk linear; UINT64_MAX marks ids outside the subgraph.
  constexpr uint64_t kAbsent = UINT64_MAX;
  std::vector<uint64_t> new_id(n_, kAbsent);
  for (uint64_t pos = 0; pos < nodes.size(); ++pos) {
    uint64_t old = nodes[pos];
    if (old >= n_) return Error{concat_text("node ", old, " out of range for CsrGraph of ", n_, " nodes")};
    // A repeated id is refused before anything is built; positions in nodes become the new ids.
    if (new_id[old] != kAbsent) return Error{concat_text("node ", old, " appears more than once in the subgraph nodes")};
    new_id[old] = pos;
  }
  IdMap map;
  map.reserve(nodes.size());
  std::vector<Edge> edges;
  for (uint64_t old = 0; old < n_; ++old) {
    if (new_id[old] == kAbsent) continue;
    map.emplace_back(old, new_id[old]);
    for (const CsrEntry& e : row(old)) {
      // e.node >= old takes each edge once from its lower endpoint, and a self-loop once.
      if (e.node >= old && new_id[e.node] != kAbsent) {
        edges.push_back(Edge{static_cast<uint32_t>(new_id[old]), static_cast<uint32_t>(new_id[e.node]), e.weight});
      }
    }
  }
  // Weights are already converted, so Similarity copies them unchanged; old ids are walked
  // ascending, so the map is sorted.
  return std::pair{from_valid_edges(map.size(), edges, INWeightType::Similarity), std::move(map)};
}

}  // namespace morva

// An immutable undirected weighted graph in compressed sparse-row form, built from an edge
// store. Rows are contiguous slices of one adjacency array, so every graph algorithm walks
// plain memory.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "morva/core/edge_store.hpp"
#include "morva/core/result.hpp"

namespace morva {

// How a stored edge weight w becomes a graph weight.
enum class INWeightType : uint8_t {
  Similarity = 0,            // w
  Distance = 1,              // 1 / (1 + w)
  SimilarityComplement = 2,  // 1 - w
  Unweighted = 3,            // 1
};

float convert_weight(float w, INWeightType code);

struct CsrEntry {
  uint32_t node;
  float weight;
};
static_assert(sizeof(CsrEntry) == 8);

// Node ids in the adjacency and community labels are 32-bit, so larger graphs could not
// name their nodes or count their communities.
inline constexpr uint64_t kMaxGraphNodes = UINT32_MAX;

class CsrGraph {
 public:
  CsrGraph() : offsets_(1, 0) {}

  // Fails when an endpoint is not below node_count or the node count cannot be held.
  static Result<CsrGraph> from_edges(uint64_t node_count, std::span<const Edge> edges, INWeightType code);
  // For callers whose edges are valid by construction.
  static CsrGraph from_valid_edges(uint64_t node_count, std::span<const Edge> edges, INWeightType code);

  uint64_t n() const { return n_; }
  // Sum of the raw input weights, each input edge once.
  float m() const { return m_; }

  // Row v; v must be below n().
  std::span<const CsrEntry> row(uint64_t v) const {
    return {adjacency_.data() + offsets_[v], adjacency_.data() + offsets_[v + 1]};
  }
  // Sum of the weights of row v in row order (a self-loop once).
  float strength(uint64_t v) const;

  // Ok when v names a node; the message suits an IndexError.
  Status check_node(uint64_t v) const;
  Result<std::span<const CsrEntry>> neighbors(uint64_t v) const;
  Result<float> checked_strength(uint64_t v) const;

  // The induced subgraph on `nodes` (new id = position in `nodes`) and the map from old to
  // new ids, ordered by old id. Fails on an id not below n() or a repeated id.
  using IdMap = std::vector<std::pair<uint64_t, uint64_t>>;
  Result<std::pair<CsrGraph, IdMap>> subgraph(std::span<const uint64_t> nodes) const;

  std::span<const uint64_t> offsets() const { return offsets_; }
  std::span<const CsrEntry> adjacency() const { return adjacency_; }

 private:
  uint64_t n_ = 0;
  float m_ = -0.0f;
  std::vector<uint64_t> offsets_;
  std::vector<CsrEntry> adjacency_;
};

}  // namespace morva

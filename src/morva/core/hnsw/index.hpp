// The lock-free snapshot of an index state and its file. The file is the snapshot's fields
// in declared order, little-endian, with variable-length unsigned integers (one byte up
// to 250; markers 251, 252, 253 followed by 2, 4 or 8 bytes), no header and no checksum.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "morva/core/hnsw/config.hpp"
#include "morva/core/hnsw/graph.hpp"
#include "morva/core/hnsw/sharded.hpp"
#include "morva/core/result.hpp"
#include "morva/core/version.hpp"

namespace morva {

using NeighbourLists = std::vector<std::vector<uint32_t>>;  // one list per item

struct HNSWIndex {
  VersionTriple version;
  uint64_t dataset_size = 0;
  std::vector<NeighbourLists> layers;
  std::optional<EntryNode> entry_point;
  HNSWConfig config;
  uint64_t max_layers = 0;
  std::vector<ProximityEdge> proximity_edges;
  bool is_built = false;

  // "HNSWIndex(dataset_size=.., non_empty_layers=.., n_edges=..)"
  std::string short_text() const;
  // Nine lines: size, built flag, entry point, layer count, edges, non-empty lists per
  // non-empty layer, configuration.
  std::string long_text() const;

  Status save(const std::string& path) const;
  // Reads a file of any package version; checks nothing beyond the encoding. An input of
  // unknown size (a pipe, a device) longer than 1 GiB fails with "File too large (os error
  // 27)".
  static Result<HNSWIndex> load(const std::string& path);
};

// The exact bytes of the file.
std::string encode_index(const HNSWIndex& index);
// Decodes from the start of `bytes`; bytes after the last field are ignored.
Result<HNSWIndex> decode_index(std::string_view bytes);

// Appends the variable-length form of v (exposed for tests).
void encode_varint(std::string& out, uint64_t v);

// Refuses a snapshot whose parts disagree with each other or with its item count, so that
// a state rebuilt from it never reads outside its items or bit sets.
Status check_index_consistency(const HNSWIndex& index);

// "layer index {} out of range: index has {} layers (0..{})"
std::string layer_out_of_range_text(uint64_t i, uint64_t layers);

// Most items an index holds: item ids are 32-bit, and their highest value marks "no item".
inline constexpr uint64_t kMaxIndexItems = UINT32_MAX;

// Most layers an index graph may have. Every layer is n lists made with the state, however
// many of them stay empty, so an absurd m_l (1e6 asks for millions of layers over a few
// items) is refused by its layer count, not by the memory it would take. 2^32 items in
// layers that each hold half the items of the one below (m_l = 1 / ln 2, the largest the
// usual m_l = 1 / ln(m) gives for a degree m of 2 or more) use 34; this leaves room for
// nearly twice that, whatever the item count.
inline constexpr uint64_t kMaxLayers = 64;

// max_layers = ceil(ln(n) * m_l) + 2, the count saturated to 64 bits; refused, with a text
// naming m_l, when that is more than kMaxLayers, and refused for more than kMaxIndexItems
// items. Memory is not checked: a graph that does not fit fails to allocate.
Result<uint64_t> max_layers_for(uint64_t n, double m_l);

// The level of a new item from one 64-bit generator word, capped at max_layers - 1.
uint64_t draw_level(uint64_t word, double m_l, uint64_t max_layers);

}  // namespace morva

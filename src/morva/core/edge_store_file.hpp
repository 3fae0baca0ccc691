// Edge stores on disk, in two formats chosen by the file name's extension:
//   .edgelist  text: "# n = {node count}", then one "{src} {dst} {weight}" line per edge;
//   .edgestr   binary, little-endian: version triple (3 x u16), node count (u64), edge
//              count (u64), then 12 bytes per edge (u32 src, u32 dst, f32 weight).
// The binary format is stamped with the package version and refused by any other one.
// Saves replace the file whole (ReplacingFile): a failed save leaves the old one as it was.
#pragma once

#include <string>

#include "morva/core/edge_store.hpp"
#include "morva/core/result.hpp"

namespace morva {

enum class EdgeStoreFormat { Text, Binary };

// The extension of the path's last component ("" for a name ending in a dot), or the
// error that it has none.
Result<std::string> path_extension(const std::string& path);
// Exact and case-sensitive: "edgelist" or "edgestr".
Result<EdgeStoreFormat> edge_store_format(const std::string& path);

Status save_edge_store(const EdgeStore& store, const std::string& path);
Result<EdgeStore> load_edge_store(const std::string& path);

Status save_edge_store_text(const EdgeStore& store, const std::string& path);
Status save_edge_store_binary(const EdgeStore& store, const std::string& path);
Result<EdgeStore> load_edge_store_text(const std::string& path);
Result<EdgeStore> load_edge_store_binary(const std::string& path);

}  // namespace morva

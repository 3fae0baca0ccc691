/*
 * Renders an HNSWConfig as text: a one-line form with only the proximity threshold and
 * ef_construction, and a nine-line form naming all seventeen fields, with floats through
 * float_text or double_text and booleans as true or false.
 */
#include "morva/core/hnsw/config.hpp"

#include <string>

#include "morva/core/float_text.hpp"

namespace morva {
namespace {

const char* bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string config_short_text(const HNSWConfig& c) {
  return "HNSWConfig(threshold=" + float_text(c.proximity_threshold) + ", ef_c=" + std::to_string(c.ef_construction) +
         ")";
}

std::string config_long_text(const HNSWConfig& c) {
  std::string s = "HNSWConfig(\n";
  // The long form opens with the same two fields as the short one, ahead of the others.
  s += "  proximity_threshold=" + float_text(c.proximity_threshold) +
       ", ef_construction=" + std::to_string(c.ef_construction) + ",\n";
  s += "  m=" + std::to_string(c.m) + ", m_max=" + std::to_string(c.m_max) + ", m_max0=" + std::to_string(c.m_max0) +
       ", m_l=" + double_text(c.m_l) + ",\n";
  s += "  ef_init=" + std::to_string(c.ef_init) + ", extend_candidates=" + bool_text(c.extend_candidates) +
       ", keep_pruned_connections=" + bool_text(c.keep_pruned_connections) + ",\n";
  // std::string starts the sum because two const char* operands cannot be added; the same holds on
  // the strict_ef line.
  s += std::string("  keep_all_edges=") + bool_text(c.keep_all_edges) + ",\n";
  s += "  cache_capacity=" + std::to_string(c.cache_capacity) + ", cache_shards=" + std::to_string(c.cache_shards) +
       ",\n";
  s += "  n_threads=" + std::to_string(c.n_threads) + ", shuffle=" + bool_text(c.shuffle) +
       ", use_heuristic=" + bool_text(c.use_heuristic) + ",\n";
  s += std::string("  strict_ef=") + bool_text(c.strict_ef) +
       ", threshold_based_neighbourhood=" + bool_text(c.threshold_based_neighbourhood) + "\n";
  s += ")";
  return s;
}

}  // namespace morva

// HNSWConfig: the Python class over the index configuration, and the declaration and
// conversion of its 17 values, shared with the HNSWState constructor.
#pragma once

#include "binding/args.hpp"
#include "binding/classes.hpp"
#include "morva/core/hnsw/config.hpp"

MORVA_DECLARE_CLASS(morva::HNSWConfig);

// The 17 parameters in the constructor's order (not the declared field order), with their
// defaults.
#define MORVA_HNSW_CONFIG_PARAMS                                                                         \
  {"proximity_threshold", "float", 0.5f}, {"ef_construction", "int", 64}, {"m", "int", 16},             \
      {"m_max", "int", 16}, {"m_max0", "int", 32}, {"m_l", "float", 0.36}, {"ef_init", "int", 1},       \
      {"extend_candidates", "bool", false}, {"keep_pruned_connections", "bool", true},                  \
      {"keep_all_edges", "bool", true}, {"cache_capacity", "int", 2000000}, {"cache_shards", "int", 64}, \
      {"n_threads", "int", 0}, {"shuffle", "bool", false}, {"use_heuristic", "bool", true},             \
      {"strict_ef", "bool", false}, {"threshold_based_neighbourhood", "bool", false}

namespace morva::py {

// Converts parameters first .. first + 16 of `a` (declared by MORVA_HNSW_CONFIG_PARAMS), in
// the constructor's order.
HNSWConfig config_from_args(const Args& a, size_t first);

}  // namespace morva::py

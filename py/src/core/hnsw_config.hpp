// HNSWConfig: the Python class over the index configuration, and the conversion of its 17
// values, shared with the HNSWState constructor.
#pragma once

#include <vector>

#include "binding/args.hpp"
#include "binding/classes.hpp"
#include "morva/core/hnsw/config.hpp"

MORVA_DECLARE_CLASS(morva::HNSWConfig);

namespace morva::py {

// The 17 parameter names in the constructor's order (not the declared field order).
const std::vector<const char*>& config_parameter_names();

// Converts parameters first .. first + 16 of `a`, in the constructor's order; parameters
// not given keep their defaults.
HNSWConfig config_from_args(const Args& a, size_t first);

}  // namespace morva::py

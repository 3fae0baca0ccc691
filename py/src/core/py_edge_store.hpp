// The Python class of the edge store (morva.core.EdgeStore). Other binding files wrap
// results with Class<morva::EdgeStore>::wrap(store) and take stores as
// Shared<morva::EdgeStore> arguments.
#pragma once

#include <tuple>

#include "binding/classes.hpp"
#include "morva/core/edge_store.hpp"

MORVA_DECLARE_CLASS(morva::EdgeStore);

namespace morva::py {

// An edge as the (src, dst, weight) tuple users give and get.
template <>
struct Convert<morva::Edge> {
  using Triple = std::tuple<uint32_t, uint32_t, float>;
  static morva::Edge from_py(PyObject* o) {
    auto [src, dst, weight] = Convert<Triple>::from_py(o);
    return {src, dst, weight};
  }
  static PyObject* to_py(const morva::Edge& e) { return Convert<Triple>::to_py(Triple(e.src, e.dst, e.weight)); }
};

}  // namespace morva::py

// The Python class of the graph (morva.core.CsrGraph). EdgeStore.graph builds its result
// with new_csr_graph_object; other binding files take graphs as Shared<morva::CsrGraph>.
#pragma once

#include <Python.h>

#include "binding/classes.hpp"
#include "morva/core/edge_store.hpp"
#include "morva/core/graph/csr_graph.hpp"

MORVA_DECLARE_CLASS(morva::CsrGraph);
MORVA_DECLARE_CLASS(morva::EdgeStore);

namespace morva::py {

// A new CsrGraph object over the store's node count and edges under `code`. Raises
// ValueError when an edge endpoint is not below the node count.
PyObject* new_csr_graph_object(const morva::EdgeStore& store, morva::INWeightType code);

}  // namespace morva::py

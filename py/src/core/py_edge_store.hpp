// The Python class of the edge store (morva.core.EdgeStore). Other binding files wrap
// results with Class<morva::EdgeStore>::wrap(store) and take stores as
// Shared<morva::EdgeStore> arguments.
#pragma once

#include "binding/classes.hpp"
#include "core/edge_store.hpp"

MORVA_DECLARE_CLASS(morva::EdgeStore);

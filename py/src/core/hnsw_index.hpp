// HNSWIndex: the read-only Python view of an index snapshot.
#pragma once

#include "binding/classes.hpp"
#include "morva/core/hnsw/index.hpp"

MORVA_DECLARE_CLASS(morva::HNSWIndex);

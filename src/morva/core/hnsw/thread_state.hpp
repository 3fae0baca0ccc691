// Per-thread state of the index: the generator that draws insertion levels and shuffles,
// seeded once per thread from the operating-system-keyed thread generator (so builds are
// not reproducible). The scratch slots are declared beside ScratchBuffers (graph.hpp).
#pragma once

#include "morva/core/random/generators.hpp"

namespace morva {

random::SeedableGenerator& index_thread_rng();

}  // namespace morva

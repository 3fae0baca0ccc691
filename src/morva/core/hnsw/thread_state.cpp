/*
 * Gives each thread its own scratch slot for inserts, another for searches, and an index generator
 * seeded once from the thread generator's next 64-bit value.
 */
#include "morva/core/hnsw/graph.hpp"
#include "morva/core/hnsw/thread_state.hpp"
#include "morva/core/random.hpp"

namespace morva {

ScratchSlot& insert_scratch_slot() {
  thread_local ScratchSlot slot;
  return slot;
}

ScratchSlot& search_scratch_slot() {
  thread_local ScratchSlot slot;
  return slot;
}

random::SeedableGenerator& index_thread_rng() {
  thread_local random::SeedableGenerator rng(random::thread_generator().next_u64());
  return rng;
}

}  // namespace morva

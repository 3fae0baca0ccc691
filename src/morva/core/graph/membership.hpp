// Community membership vectors: one label per node.
#pragma once

#include <cstdint>
#include <vector>

namespace morva {

// Gives each distinct label, at its first appearance, the next number from 0 upward and
// returns how many there are. Every label must be below n.
uint32_t reindex_membership(std::vector<uint32_t>& membership, uint64_t n);

}  // namespace morva

/*
 * Renumbers a membership vector's labels densely, in order of first appearance, in place.
 */
#include "morva/core/graph/membership.hpp"

#include "morva/core/errors.hpp"

namespace morva {

uint32_t reindex_membership(std::vector<uint32_t>& membership, uint64_t n) {
  constexpr uint32_t kUnseen = UINT32_MAX;
  std::vector<uint32_t> number(n, kUnseen);
  uint32_t next = 0;
  for (uint32_t& label : membership) {
    require(label < n, "membership label not below the node count");
    // Example: labels 5, 2, 5 become 0, 1, 0 and the call returns 2.
    if (number[label] == kUnseen) number[label] = next++;
    label = number[label];
  }
  return next;
}

}  // namespace morva

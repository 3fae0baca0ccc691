// Bit fingerprints where they are: pointers to them, so that a search can read items that
// its caller keeps elsewhere (the binding's borrowed Python objects) without copying them.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "morva/utils/fingerprints.hpp"

namespace morva {

using BitFingerprintRefs = std::span<const BitFingerprint* const>;

// Pointers to the items of a span, in order.
inline std::vector<const BitFingerprint*> refs_to(std::span<const BitFingerprint> items) {
  std::vector<const BitFingerprint*> refs(items.size());
  for (size_t i = 0; i < items.size(); ++i) refs[i] = &items[i];
  return refs;
}

}  // namespace morva

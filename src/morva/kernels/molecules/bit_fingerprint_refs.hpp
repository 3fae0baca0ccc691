// Bit fingerprints where they are (morva/core/item_refs.hpp): what the bit-fingerprint
// layouts and searches read, so that a caller's items (the binding's borrowed Python
// objects, say) need not be copied.
#pragma once

#include "morva/core/item_refs.hpp"
#include "morva/utils/fingerprints.hpp"

namespace morva {

using BitFingerprintRefs = ItemRefs<BitFingerprint>;

}  // namespace morva

// Structure distance: one minus a TM-score of the TM-align alignment of two structures.
#pragma once

#include <cstdint>

#include "morva/core/distance.hpp"
#include "morva/kernels/usalign/pdb_structure.hpp"

namespace morva {

// Which TM-score becomes the distance. The alignment runs from a (first) to b (second).
enum class NormMode : uint8_t {
  Min = 0,     // the smaller of the two TM-scores
  Query = 1,   // normalised by the length of b
  Target = 2,  // normalised by the length of a
};

struct USAlignKernel {
  bool fast = true;
  uint8_t norm_mode = static_cast<uint8_t>(NormMode::Min);

  // Never fails: a failed alignment gives 1.0. Not symmetric in general.
  float call(const PdbStructure& a, const PdbStructure& b) const;
};

static_assert(Distance<USAlignKernel, PdbStructure>);

// The distance for wrapper status and scores: 1.0 unless the status is 0; Min ignores a NaN
// score in favour of the other.
float usalign_distance(int status, float tm1, float tm2, uint8_t norm_mode);

}  // namespace morva

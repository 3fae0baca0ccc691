// Secondary structure from C-alpha geometry alone, one letter per position:
// 'H' helix, 'E' strand, 'T' turn, 'C' coil. Position i is judged from the six pairwise
// distances among positions i-2 .. i+2; the first two and last two positions are coil.
#pragma once

#include <cstddef>

#include "morva/kernels/usalign/geometry.hpp"

namespace morva::usalign {

// Writes n letters to out[0..n) (no terminator).
void assign_secondary_structure(const Vec3* ca, std::size_t n, char* out);

}  // namespace morva::usalign

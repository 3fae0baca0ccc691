// The loaded structure record behind the wrapper's flat interface. The core handles it
// only as an opaque pointer; its layout is visible here for the wrapper and its tests.
#pragma once

#include "morva/kernels/usalign/wrapper.hpp"

extern "C" {

struct PdbStructure {
  double** coords;  // len rows of (x, y, z), one C-alpha atom each, in file order
  char* seq;        // len one-letter residue codes, then NUL
  char* sec;        // len secondary-structure letters, then NUL
  int len;          // number of positions, at least 3
  int mol_type;     // positive for nucleic acids
};
}

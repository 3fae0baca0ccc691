// The loaded structure record behind the wrapper's flat interface. The core handles it
// only as an opaque pointer; its layout is visible here for the wrapper and its tests.
#pragma once

#include "morva/kernels/usalign/geometry.hpp"
#include "morva/kernels/usalign/wrapper.hpp"

extern "C" {

struct PdbStructure {
  // len C-alpha positions in file order, in the form the aligner reads them, so that an
  // alignment starts without converting or copying anything.
  morva::usalign::Vec3* ca;
  int* resnum;      // len residue sequence numbers from the file
  char* seq;        // len one-letter residue codes, then NUL
  char* sec;        // len secondary-structure letters, then NUL
  int len;          // number of positions, at least 3
  int mol_type;     // positive for nucleic acids
};
}

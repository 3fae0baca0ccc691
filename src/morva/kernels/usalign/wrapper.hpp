// Flat interface between the core and the structure aligner: load a structure file into
// a record, free a record, align two records. Nothing here throws.
#pragma once

extern "C" {

struct PdbStructure;

// A new record for the first chain of the file (at least 3 C-alpha atoms), or null.
PdbStructure* usalign_load_pdb(const char* path);

// After usalign_load_pdb returned null on this thread: what was wrong with the file's
// content (a cut or damaged compressed stream, a coordinate that is not a number within
// the PDB format's range, a chain too long), or an empty text when the file could not be
// read, was not a structure file or held no usable chain.
const char* usalign_load_error(void);

// Frees a record; null is allowed and ignored.
void usalign_free_pdb(PdbStructure* record);

// TM-align of a (first) onto b (second). On success (0): tm1 normalised by the length of b,
// tm2 by the length of a, the RMSD and the number of aligned pairs. 1: a or b is null;
// 2: the alignment failed. The out-parameters are written only on success. `fast` is a
// boolean; pairs whose shorter structure has 1501 or more positions always run fast.
int usalign_align_structures(const PdbStructure* a, const PdbStructure* b, float* tm1, float* tm2,
                             float* rmsd, int* n_aligned, int fast);

// The atom-name filter of the reader: C-alpha atoms.
extern const char* const ATOM_OPT;
}

namespace morva::usalign {

// From this length of the shorter structure on, alignments always run in fast mode.
inline constexpr int kForceFastLength = 1501;

inline bool effective_fast(int len_a, int len_b, bool fast) {
  return fast || (len_a < len_b ? len_a : len_b) >= kForceFastLength;
}

}  // namespace morva::usalign

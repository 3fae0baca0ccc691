// TM-align (Zhang & Skolnick, Nucleic Acids Research 2005): a residue correspondence
// between two C-alpha traces that maximises the TM-score, found from several initial
// alignments each refined by iterated dynamic programming on the superposed structures.
#pragma once

#include "morva/kernels/usalign/geometry.hpp"

namespace morva::usalign {

struct ChainView {
  const Vec3* ca = nullptr;
  const int* resnum = nullptr;  // residue numbers; null: numbered consecutively
  const char* sec = nullptr;  // secondary-structure letters, one per position
  int len = 0;
};

struct TmAlignResult {
  double tm_by_second = 0.0;  // TM-score normalised by the length of y
  double tm_by_first = 0.0;   // TM-score normalised by the length of x
  double rmsd = 0.0;          // over the aligned pairs
  int n_aligned = 0;          // aligned pairs closer than the final distance cutoff
};

// Aligns x (first) onto y (second). `fast` aligns at full resolution only the fragment
// superpositions that rank best on sampled chains, and searches the final scores more
// coarsely. Throws std::invalid_argument on an
// empty or missing chain. Working memory is kept per thread, so that a thread that has
// aligned chains of these sizes before aligns without allocating.
TmAlignResult tm_align(const ChainView& x, const ChainView& y, bool fast, bool nucleic);

}  // namespace morva::usalign

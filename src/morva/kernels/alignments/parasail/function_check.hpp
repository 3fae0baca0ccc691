// Run-time check that a library alignment function returns the statistics of the
// alignment it computed. Some builds of the library do not (see library.hpp), and a wrong
// match count or length would silently turn into wrong distances.
#pragma once

#include <parasail.h>

#include <string>

#include "morva/kernels/alignments/parasail/library.hpp"

namespace morva {

// Aligns a few fixed real protein pairs (BLOSUM62, gap open 11, gap extend 1) with
// `candidate` and with `reference` and compares score, matches and alignment length. A
// pair on which the candidate reports saturation proves nothing and is passed over.
bool same_statistics(const ParasailLibrary& lib, parasail_function_t* candidate, parasail_function_t* reference);

// same_statistics of the library function `name` ("sw_stats_diag_16", ...) against the
// library's scalar reference of the same mode ("sw_stats" or "nw_stats"), checked once per
// name and process.
bool gives_sound_statistics(const std::string& name);

}  // namespace morva

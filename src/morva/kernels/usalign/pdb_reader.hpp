// Reading the C-alpha trace of the first chain of a PDB file.
//
// Kept: ATOM records of the first model whose atom name is the requested one (" CA " for
// C-alpha atoms; compared without the blanks, so names a writer did not justify in their
// columns still match), one per residue: when a residue repeats
// (alternate locations) only its first line counts; residues with insertion codes are
// residues of their own. The first chain is the chain of the first kept atom; it ends at
// its TER record, at a kept atom of another chain, or at the end of the model. Chains
// without C-alpha atoms (nucleic acids, ligands) are passed over.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "morva/core/io/buffered_file.hpp"
#include "morva/core/result.hpp"
#include "morva/kernels/usalign/geometry.hpp"

namespace morva::usalign {

// A damaged file cannot make the reader hold more positions than this.
inline constexpr std::size_t kMaxChainLength = 1'000'000;

// The range of a coordinate written in the PDB format's 8.3f columns.
inline constexpr double kMinCoordinate = -999.999;
inline constexpr double kMaxCoordinate = 9999.999;

struct ChainTrace {
  std::vector<Vec3> ca;
  std::string seq;   // one-letter residue codes, unknown residues as 'X'
  std::vector<int> resnum;  // residue sequence numbers (columns 23-26; 0 when not a number)
  int mol_type = 0;  // +1 per nucleotide position, -1 per other position
};

// Reads from an opened input (FileReader::open_input: plain, gzip, bzip2 or standard
// input). Fails, with a text about the file's content, when the input cannot be read (a
// damaged or cut compressed stream included), is not text (a NUL byte, or a line of more
// than 64 KiB: kInvalidUtf8Text), is longer than kMaxChainLength positions, or has a kept
// atom whose coordinate is not a plain decimal number within the range above (NaN,
// infinities, exponents, blanks, anything else: the text names the line and the field).
// A file without any kept atom gives an empty trace.
Result<ChainTrace> read_first_chain(FileReader& in, std::string_view atom_name);

// One-letter code of a residue name (blanks around it ignored); 'X' when unknown.
char residue_letter(const std::string& name);

}  // namespace morva::usalign

// FASTA reading: (header, sequence) records in file order.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/core/result.hpp"

namespace morva {

using FastaRecord = std::pair<std::string, std::string>;

// Reads the whole UTF-8 file. Lines are trimmed of Unicode white space and blank ones
// skipped; a line starting with '>' opens a record (header = the rest of the line), any
// other line is appended to the last record's sequence (dropped before the first header).
// Errors: "{os description} (os error {n})", "stream did not contain valid UTF-8",
// "file name contained an unexpected NUL byte".
Result<std::vector<FastaRecord>> read_fasta(const std::string& path);

// The same parse on text already in memory (valid UTF-8).
std::vector<FastaRecord> parse_fasta(std::string_view content);

}  // namespace morva

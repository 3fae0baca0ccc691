// FASTA reading: (header, sequence) records in file order.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace morva {

using FastaRecord = std::pair<std::string, std::string>;

// Reads the whole UTF-8 file. Lines are trimmed of Unicode white space and blank ones
// skipped; a line starting with '>' opens a record (header = the rest of the line), any
// other line is appended to the last record's sequence (dropped before the first header).
// Errors: "{os description} (os error {n})", "stream did not contain valid UTF-8",
// "file name contained an unexpected NUL byte".
Result<std::vector<FastaRecord>> read_fasta(const std::string& path);

// The same parse on text already in memory (valid UTF-8).
std::vector<FastaRecord> parse_fasta(std::string_view text);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points
// past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Removes Unicode white space from both ends of valid UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace morva

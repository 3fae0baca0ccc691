// FASTA reading: (header, sequence) records in file order.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/core/result.hpp"

namespace morva {

using FastaRecord = std::pair<std::string, std::string>;

// Records from lines: a byte-order mark at the start of the first line is dropped; each
// line is trimmed of Unicode white space and blank ones are skipped; a line starting with
// '>' opens a record (header = the rest of the line), any other line is appended to the
// last record's sequence (dropped before the first header).
class FastaParser {
 public:
  void add_line(std::string_view line);
  std::vector<FastaRecord> records() && { return std::move(records_); }

 private:
  std::vector<FastaRecord> records_;
  bool first_line_ = true;
};

// Reads a UTF-8 FASTA file line by line: a plain file, "*.gz" or "*.bz2" decompressed, or
// standard input for "-". Errors: "{os description} (os error {n})", "stream did not
// contain valid UTF-8" (also for a NUL byte: binary data, not text), "file name contained
// an unexpected NUL byte", and the gzip/bzip2 stream errors of
// morva/core/io/byte_source.hpp.
Result<std::vector<FastaRecord>> read_fasta(const std::string& path);

// The same parse on text already in memory (valid UTF-8).
std::vector<FastaRecord> parse_fasta(std::string_view content);

}  // namespace morva

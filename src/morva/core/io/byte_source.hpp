// Where the bytes of an input come from: a plain file, standard input, or a gzip or bzip2
// stream decompressed in-process over one of those. Every reader of the package (FASTA,
// edge lists, structures) reads through a FileReader over one of these sources.
//
// Errors are the user-facing texts: "{system message} (os error {n})" for failures of the
// operating system, "file name contained an unexpected NUL byte", and for compressed
// input "gzip stream is corrupt: {detail}", "gzip stream is truncated" (and the same for
// bzip2): a damaged or cut compressed file fails instead of giving a shorter text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "morva/core/result.hpp"

namespace morva {

inline constexpr const char* kNulInPathText = "file name contained an unexpected NUL byte";

// "{message} (os error {code})" for an errno value.
std::string os_error_text(int code);
// Whether `text` was made by os_error_text: the system refused an operation, as opposed to
// the data read being at fault.
bool is_os_error_text(std::string_view text);

// Whether a path cannot be handed to the system (it holds a NUL byte).
bool path_has_nul(const std::string& path);

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills up to `cap` bytes; 0 only at the end of the input.
  virtual Result<size_t> read_some(char* buf, size_t cap) = 0;
  // The total byte count when the source knows it (a regular plain file).
  virtual std::optional<uint64_t> total_size() const { return std::nullopt; }
  // Whether reading to the end verifies the data (a compressed stream's checksums).
  virtual bool verifies_to_end() const { return false; }
  // Whether the input has shown that it is not of the source's format at all: for a
  // decompressing source, bytes that do not begin as a stream of its kind (an empty input
  // included). Reading such a source fails; this tells that failure apart from damage
  // inside a real stream.
  virtual bool foreign_input() const { return false; }
};

// The file itself, undecoded.
Result<std::unique_ptr<ByteSource>> open_plain_source(const std::string& path);
// The process's standard input (not closed when the source goes).
std::unique_ptr<ByteSource> standard_input_source();
// Decompressing sources over `compressed`; concatenated streams are read one after another.
std::unique_ptr<ByteSource> gzip_source(std::unique_ptr<ByteSource> compressed);
std::unique_ptr<ByteSource> bzip2_source(std::unique_ptr<ByteSource> compressed);

// "-": standard input; a name ending in ".gz" or ".bz2": that file decompressed; any other
// name: the plain file.
Result<std::unique_ptr<ByteSource>> open_input_source(const std::string& path);

}  // namespace morva

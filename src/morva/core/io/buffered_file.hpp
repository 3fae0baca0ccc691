// Sequential file reading and writing through an 8192-byte buffer, with the error texts
// users see: the system's message and its number for failures of the operating system
// ("No such file or directory (os error 2)"), "failed to fill whole buffer" for a file
// that ends inside a field, "stream did not contain valid UTF-8" for a text line that is
// not. Reading goes through a ByteSource (byte_source.hpp): a plain file, or any input
// that open_input names (standard input, gzip, bzip2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morva/core/io/byte_source.hpp"
#include "morva/core/result.hpp"

namespace morva {

inline constexpr size_t kFileBufferSize = 8192;
inline constexpr const char* kUnexpectedEofText = "failed to fill whole buffer";
inline constexpr const char* kInvalidUtf8Text = "stream did not contain valid UTF-8";

// How read_line hands out a line.
struct LineRules {
  bool utf8 = true;  // the line must be valid UTF-8
  // Longer lines are cut here and the rest of the line is skipped, so that a damaged file
  // without newlines cannot make a line grow without bound.
  size_t max_length = std::numeric_limits<size_t>::max();
  // A line longer than this is not text of the format being read: the read fails there with
  // kInvalidUtf8Text instead of going on through an input that may never end.
  size_t refuse_length = std::numeric_limits<size_t>::max();
};

class FileReader {
 public:
  // The plain file at `path`.
  static Result<FileReader> open(const std::string& path);
  // The input that `path` names: "-" for standard input, "*.gz" and "*.bz2" decompressed,
  // anything else the plain file (see open_input_source).
  static Result<FileReader> open_input(const std::string& path);
  explicit FileReader(std::unique_ptr<ByteSource> source);

  FileReader(FileReader&& other) noexcept;
  FileReader& operator=(FileReader&&) = delete;
  FileReader(const FileReader&) = delete;
  ~FileReader();

  // Fills `size` bytes exactly, or fails.
  Status read_exact(void* dest, size_t size);
  // The next line, without its "\n" and a "\r" just before it; false at the end of the
  // input. A NUL byte shows binary data, not text: the read fails as soon as one comes, with
  // kInvalidUtf8Text, the error of a text reader given something that is not text.
  Result<bool> read_line(std::string& line, const LineRules& rules = {});
  // For a reader that stops before the end: reads and drops the rest of an input whose end
  // verifies it (a compressed stream), so that damage after what was used still fails.
  Status verify_rest();
  // Bytes left in the file after the current position when it is a regular file.
  std::optional<uint64_t> remaining_bytes() const;
  // See ByteSource::foreign_input.
  bool foreign_input() const { return source_->foreign_input(); }

 private:
  Status refill();

  std::unique_ptr<ByteSource> source_;
  std::vector<char> buffer_;
  size_t begin_ = 0, end_ = 0;
  uint64_t consumed_ = 0;  // bytes handed out so far
};

class FileWriter {
 public:
  // Creates or truncates the file (permission bits 0666 before the umask).
  static Result<FileWriter> create(const std::string& path);
  // Creates a file that must not exist yet (permission bits 0666 before the umask); an
  // existing one fails with "File exists (os error 17)".
  static Result<FileWriter> create_new(const std::string& path);

  FileWriter(FileWriter&& other) noexcept;
  FileWriter& operator=(FileWriter&&) = delete;
  FileWriter(const FileWriter&) = delete;
  ~FileWriter();

  Status write(const void* data, size_t size);
  Status write(std::string_view text) { return write(text.data(), text.size()); }
  // Flushes the buffer; the file is complete only when this succeeded.
  Status finish();
  // Flushes the buffer and waits until the data has reached the storage device.
  Status sync();
  // Closes the file, reporting an error the system only tells at close.
  Status close();
  // The open file's descriptor (for metadata calls such as fchmod).
  int fd() const { return fd_; }

 private:
  explicit FileWriter(int fd);
  static Result<FileWriter> open_for_writing(const std::string& path, int mode_flag);
  Status write_through(const char* data, size_t size);

  int fd_ = -1;
  std::vector<char> buffer_;
  size_t used_ = 0;
};

}  // namespace morva

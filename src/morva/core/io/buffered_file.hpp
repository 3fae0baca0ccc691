// Sequential file reading and writing through an 8192-byte buffer, with the error texts
// users see: the system's message and its number for failures of the operating system
// ("No such file or directory (os error 2)"), and "failed to fill whole buffer" for a file
// that ends inside a field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "morva/core/result.hpp"

namespace morva {

inline constexpr size_t kFileBufferSize = 8192;
inline constexpr const char* kUnexpectedEofText = "failed to fill whole buffer";

// "{message} (os error {code})" for an errno value.
std::string os_error_text(int code);

class FileReader {
 public:
  static Result<FileReader> open(const std::string& path);

  FileReader(FileReader&& other) noexcept;
  FileReader& operator=(FileReader&&) = delete;
  FileReader(const FileReader&) = delete;
  ~FileReader();

  // Fills `size` bytes exactly, or fails.
  Status read_exact(void* dest, size_t size);
  // Appends bytes up to and including the next '\n' (or to the end of the file) to
  // `line`; the count appended is 0 only at the end of the file.
  Result<size_t> read_until_newline(std::string& line);
  // Bytes left in the file after the current position when it is a regular file.
  std::optional<uint64_t> remaining_bytes() const;

 private:
  explicit FileReader(int fd);
  Status refill();

  int fd_ = -1;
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

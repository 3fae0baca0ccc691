// Line-by-line reading of a structure file: plain, gzip (".gz") or bzip2 (".bz2"), or
// standard input for "-". Decompression runs in-process; the path is only ever handed to
// fopen/gzopen, so quotes or shell characters in it mean nothing special.
//
// Lines longer than kMaxLineLength are cut there (the rest of the line is skipped), so a
// damaged file without newlines cannot make a line grow without bound.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace morva::usalign {

inline constexpr std::size_t kMaxLineLength = 1024;

class LineSource {
 public:
  virtual ~LineSource() = default;

  // Opens the path; throws std::runtime_error when it cannot be opened.
  static std::unique_ptr<LineSource> open(const std::string& path);

  // Next line without its end-of-line characters; false at the end of the input.
  // Throws std::runtime_error on a read or decompression error.
  bool next_line(std::string& line);

 protected:
  // Fills up to cap bytes; returns the count, 0 at the end. Throws on errors.
  virtual std::size_t read_some(char* buf, std::size_t cap) = 0;

 private:
  bool refill();

  static constexpr std::size_t kBufferSize = 1 << 16;
  std::unique_ptr<char[]> buf_ = std::make_unique<char[]>(kBufferSize);
  std::size_t pos_ = 0, end_ = 0;
  bool eof_ = false;
};

}  // namespace morva::usalign

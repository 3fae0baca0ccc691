/*
 * Implements FileReader and FileWriter, each over an 8192-byte buffer. The reader pulls chunks
 * from its ByteSource through refill, hands bytes out between begin_ and end_, and counts them in
 * consumed_ so that remaining_bytes can subtract from the source's total size. The writer gathers
 * small writes in its buffer and passes them to the descriptor through write_through.
 */
#include "morva/core/io/buffered_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "morva/core/text/utf8.hpp"

namespace morva {
namespace {

constexpr const char* kWriteZeroText = "failed to write whole buffer";

// Reads errno, so it must be called right after the failing system call, before anything else can
// change errno.
Error os_error() { return Error{os_error_text(errno)}; }

}  // namespace

// ---- reader ------------------------------------------------------------------------

FileReader::FileReader(std::unique_ptr<ByteSource> source) : source_(std::move(source)), buffer_(kFileBufferSize) {}

FileReader::FileReader(FileReader&& other) noexcept = default;

FileReader::~FileReader() = default;

Result<FileReader> FileReader::open(const std::string& path) {
  auto source = open_plain_source(path);
  if (!source) return Error{source.error()};
  return FileReader(std::move(source).value());
}

Result<FileReader> FileReader::open_input(const std::string& path) {
  auto source = open_input_source(path);
  if (!source) return Error{source.error()};
  return FileReader(std::move(source).value());
}

// Replaces the whole buffer with the source's next chunk; an end_ of 0 after success is how
// callers see the end of input.
Status FileReader::refill() {
  auto got = source_->read_some(buffer_.data(), buffer_.size());
  if (!got) return Error{got.error()};
  begin_ = 0;
  end_ = got.value();
  return success();
}

Status FileReader::read_exact(void* dest, size_t size) {
  char* out = static_cast<char*>(dest);
  while (size > 0) {
    if (begin_ == end_) {
      if (auto s = refill(); !s) return s;
      // A refill that brings nothing means the input ended early: with 10 bytes wanted and 4 left,
      // the 4 are copied, then this error returns.
      if (end_ == 0) return Error{kUnexpectedEofText};
    }
    size_t take = std::min(size, end_ - begin_);
    std::memcpy(out, buffer_.data() + begin_, take);
    begin_ += take;
    consumed_ += take;
    out += take;
    size -= take;
  }
  return success();
}

Result<bool> FileReader::read_line(std::string& line, const LineRules& rules) {
  line.clear();
  bool any = false;
  size_t length = 0;  // of the whole line, the part cut off included
  for (;;) {
    if (begin_ == end_) {
      if (auto s = refill(); !s) return Error{s.error()};
      if (end_ == 0) break;
    }
    any = true;
    const char* start = buffer_.data() + begin_;
    const size_t avail = end_ - begin_;
    const void* nl = std::memchr(start, '\n', avail);
    const size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) : avail;
    length += take;
    // length counts the whole line, so a line longer than refuse_length fails even after
    // max_length has cut the stored part; a NUL is looked for only before the newline.
    if (std::memchr(start, '\0', take) != nullptr || length > rules.refuse_length) return Error{kInvalidUtf8Text};
    // Appends only up to max_length: with max_length 5 and chunks of 3 and 4 bytes, 3 then 2 are
    // appended, and the rest is still consumed.
    if (line.size() < rules.max_length) line.append(start, std::min(take, rules.max_length - line.size()));
    const size_t used = nl ? take + 1 : take;
    begin_ += used;
    consumed_ += used;
    if (nl) break;
  }
  // False only when the input was already at its end; an empty line before a newline sets any and
  // returns true with line empty.
  if (!any) return false;
  if (rules.utf8 && !text::is_valid_utf8(line)) return Error{kInvalidUtf8Text};
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

Status FileReader::verify_rest() {
  if (!source_->verifies_to_end()) return success();
  for (;;) {
    consumed_ += end_ - begin_;
    begin_ = end_;
    if (auto s = refill(); !s) return s;
    if (end_ == 0) return success();
  }
}

std::optional<uint64_t> FileReader::remaining_bytes() const {
  const std::optional<uint64_t> size = source_->total_size();
  if (!size) return std::nullopt;
  return *size > consumed_ ? *size - consumed_ : 0;
}

// ---- writer ------------------------------------------------------------------------

FileWriter::FileWriter(int fd) : fd_(fd), buffer_(kFileBufferSize) {}

FileWriter::FileWriter(FileWriter&& other) noexcept
    : fd_(other.fd_), buffer_(std::move(other.buffer_)), used_(other.used_) {
  // Marks the moved-from writer closed, so its destructor leaves this descriptor open.
  other.fd_ = -1;
}

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FileWriter> FileWriter::create(const std::string& path) { return open_for_writing(path, O_TRUNC); }

Result<FileWriter> FileWriter::create_new(const std::string& path) { return open_for_writing(path, O_EXCL); }

Result<FileWriter> FileWriter::open_for_writing(const std::string& path, int mode_flag) {
  if (path_has_nul(path)) return Error{kNulInPathText};
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | mode_flag, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_error();
  return FileWriter(fd);
}

Status FileWriter::write_through(const char* data, size_t size) {
  while (size > 0) {
    // A write may take fewer bytes than asked, so the loop advances past each part until all are
    // out.
    ssize_t put = ::write(fd_, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    if (put == 0) return Error{kWriteZeroText};
    data += put;
    size -= static_cast<size_t>(put);
  }
  return success();
}

Status FileWriter::write(const void* data, size_t size) {
  const char* in = static_cast<const char*>(data);
  if (used_ + size > buffer_.size()) {
    if (auto s = finish(); !s) return s;
    // After the flush, data at least as big as the buffer goes straight to the file, and smaller
    // data is copied in: with 8000 used and 500 more, the 8000 are written, then the 500 buffered.
    if (size >= buffer_.size()) return write_through(in, size);
  }
  std::memcpy(buffer_.data() + used_, in, size);
  used_ += size;
  return success();
}

Status FileWriter::finish() {
  // used_ is cleared before writing, so after a failed flush the buffered bytes are dropped, not
  // written again.
  size_t pending = used_;
  used_ = 0;
  return write_through(buffer_.data(), pending);
}

Status FileWriter::sync() {
  if (auto s = finish(); !s) return s;
  int rc;
  do {
    rc = ::fsync(fd_);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return os_error();
  return success();
}

Status FileWriter::close() {
  int fd = fd_;
  fd_ = -1;
  // After a failed close (EINTR included) the descriptor is gone on Linux: never retry.
  if (fd >= 0 && ::close(fd) != 0) return os_error();
  return success();
}

}  // namespace morva

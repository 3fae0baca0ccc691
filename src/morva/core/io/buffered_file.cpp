#include "morva/core/io/buffered_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morva {
namespace {

constexpr const char* kNulInPathText = "file name contained an unexpected NUL byte";
constexpr const char* kWriteZeroText = "failed to write whole buffer";

Error os_error() { return Error{os_error_text(errno)}; }

}  // namespace

std::string os_error_text(int code) {
  char buf[256];
  // The GNU variant may return a static text instead of filling the buffer.
  const char* text = strerror_r(code, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

// ---- reader ------------------------------------------------------------------------

FileReader::FileReader(int fd) : fd_(fd), buffer_(kFileBufferSize) {}

FileReader::FileReader(FileReader&& other) noexcept
    : fd_(other.fd_), buffer_(std::move(other.buffer_)), begin_(other.begin_), end_(other.end_),
      consumed_(other.consumed_) {
  other.fd_ = -1;
}

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FileReader> FileReader::open(const std::string& path) {
  if (path.find('\0') != std::string::npos) return Error{kNulInPathText};
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_error();
  return FileReader(fd);
}

Status FileReader::refill() {
  ssize_t got;
  do {
    got = ::read(fd_, buffer_.data(), buffer_.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0) return os_error();
  begin_ = 0;
  end_ = static_cast<size_t>(got);
  return success();
}

Status FileReader::read_exact(void* dest, size_t size) {
  char* out = static_cast<char*>(dest);
  while (size > 0) {
    if (begin_ == end_) {
      if (auto s = refill(); !s) return s;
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

Result<size_t> FileReader::read_until_newline(std::string& line) {
  size_t appended = 0;
  for (;;) {
    if (begin_ == end_) {
      if (auto s = refill(); !s) return Error{s.error()};
      if (end_ == 0) return appended;
    }
    const char* start = buffer_.data() + begin_;
    size_t avail = end_ - begin_;
    const void* nl = std::memchr(start, '\n', avail);
    size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) + 1 : avail;
    line.append(start, take);
    begin_ += take;
    consumed_ += take;
    appended += take;
    if (nl) return appended;
  }
}

std::optional<uint64_t> FileReader::remaining_bytes() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  uint64_t size = static_cast<uint64_t>(st.st_size);
  return size > consumed_ ? size - consumed_ : 0;
}

// ---- writer ------------------------------------------------------------------------

FileWriter::FileWriter(int fd) : fd_(fd), buffer_(kFileBufferSize) {}

FileWriter::FileWriter(FileWriter&& other) noexcept
    : fd_(other.fd_), buffer_(std::move(other.buffer_)), used_(other.used_) {
  other.fd_ = -1;
}

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FileWriter> FileWriter::create(const std::string& path) { return open_for_writing(path, O_TRUNC); }

Result<FileWriter> FileWriter::create_new(const std::string& path) { return open_for_writing(path, O_EXCL); }

Result<FileWriter> FileWriter::open_for_writing(const std::string& path, int mode_flag) {
  if (path.find('\0') != std::string::npos) return Error{kNulInPathText};
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | mode_flag, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_error();
  return FileWriter(fd);
}

Status FileWriter::write_through(const char* data, size_t size) {
  while (size > 0) {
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
    if (size >= buffer_.size()) return write_through(in, size);
  }
  std::memcpy(buffer_.data() + used_, in, size);
  used_ += size;
  return success();
}

Status FileWriter::finish() {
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

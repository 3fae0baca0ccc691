/*
 * Implements the plain-file and standard-input byte sources over POSIX file descriptors, and picks
 * the source for a path. open_input_source sends "-" to standard input and opens any other path
 * through open_plain_source, then wraps it in a gzip or bzip2 decompressor by its ending. FdSource
 * retries reads interrupted by a signal and closes its descriptor only when it owns it, so
 * standard input stays open. System failures become os_error_text messages.
 */
#include "morva/core/io/byte_source.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morva {
namespace {

class FdSource final : public ByteSource {
 public:
  FdSource(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~FdSource() override {
    // Standard input is built with owned_ false, so dropping that source leaves descriptor 0 open.
    if (owned_) ::close(fd_);
  }

  Result<size_t> read_some(char* buf, size_t cap) override {
    ssize_t got;
    do {
      got = ::read(fd_, buf, cap);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return Error{os_error_text(errno)};
    return static_cast<size_t>(got);
  }

  std::optional<uint64_t> total_size() const override {
    struct stat st;
    // Pipes, terminals and devices report no size; only a regular file does.
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
  }

 private:
  int fd_;
  bool owned_;
};

}  // namespace

std::string os_error_text(int code) {
  char buf[256];
  // The GNU variant may return a static text instead of filling the buffer.
  const char* text = strerror_r(code, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

bool is_os_error_text(std::string_view text) {
  // Only the marker and the closing parenthesis are checked: "x (os error 2)" matches, "x (os
  // error 2" does not.
  const size_t at = text.rfind(" (os error ");
  return at != std::string_view::npos && text.ends_with(")");
}

bool path_has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

Result<std::unique_ptr<ByteSource>> open_plain_source(const std::string& path) {
  // A NUL would silently cut the path that c_str hands to open, so it is refused first.
  if (path_has_nul(path)) return Error{kNulInPathText};
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Error{os_error_text(errno)};
  return std::unique_ptr<ByteSource>(std::make_unique<FdSource>(fd, true));
}

std::unique_ptr<ByteSource> standard_input_source() { return std::make_unique<FdSource>(STDIN_FILENO, false); }

Result<std::unique_ptr<ByteSource>> open_input_source(const std::string& path) {
  if (path == "-") return standard_input_source();
  auto plain = open_plain_source(path);
  if (!plain) return plain;
  // The match is case-sensitive: "reads.GZ" is read as a plain file.
  if (path.ends_with(".gz")) return gzip_source(std::move(plain).value());
  if (path.ends_with(".bz2")) return bzip2_source(std::move(plain).value());
  return plain;
}

}  // namespace morva

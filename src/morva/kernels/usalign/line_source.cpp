/*
 * Supplies LineSource's byte sources and its buffered line splitting. open picks the source by
 * path: StdioSource for plain files or standard input, GzipSource through zlib, Bzip2Source
 * through libbzip2, each implementing only read_some. next_line pulls blocks of up to kBufferSize
 * bytes via refill into one buffer and scans them for newlines, so calls on one instance must stay
 * sequential.
 */
#include "morva/kernels/usalign/line_source.hpp"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace morva::usalign {
namespace {

bool ends_with(const std::string& s, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

class StdioSource final : public LineSource {
 public:
  StdioSource(std::FILE* f, bool owned) : f_(f), owned_(owned) {}
  ~StdioSource() override {
    // Standard input is borrowed, so only files that open itself opened are closed.
    if (owned_) std::fclose(f_);
  }

 protected:
  std::size_t read_some(char* buf, std::size_t cap) override {
    const std::size_t n = std::fread(buf, 1, cap, f_);
    if (n == 0 && std::ferror(f_)) throw std::runtime_error("read error");
    return n;
  }

 private:
  std::FILE* f_;
  bool owned_;
};

class GzipSource final : public LineSource {
 public:
  explicit GzipSource(gzFile f) : f_(f) {}
  ~GzipSource() override { gzclose(f_); }

 protected:
  std::size_t read_some(char* buf, std::size_t cap) override {
    const int n = gzread(f_, buf, static_cast<unsigned>(cap));
    if (n < 0) throw std::runtime_error("gzip decompression error");
    return static_cast<std::size_t>(n);
  }

 private:
  gzFile f_;
};

// Reads every concatenated bzip2 stream of the file, as bzcat does.
class Bzip2Source final : public LineSource {
 public:
  explicit Bzip2Source(std::FILE* f) : f_(f) { open_stream(nullptr, 0); }
  ~Bzip2Source() override {
    if (bz_ != nullptr) {
      int err = BZ_OK;
      BZ2_bzReadClose(&err, bz_);
    }
    std::fclose(f_);
  }

 protected:
  std::size_t read_some(char* buf, std::size_t cap) override {
    while (bz_ != nullptr) {
      int err = BZ_OK;
      // BZ_OK with zero bytes loops to read again instead of reporting the end.
      const int n = BZ2_bzRead(&err, bz_, buf, static_cast<int>(cap));
      if (err == BZ_OK) {
        if (n > 0) return static_cast<std::size_t>(n);
        continue;
      }
      if (err != BZ_STREAM_END) throw std::runtime_error("bzip2 decompression error");
      // End of one stream: carry its unread bytes into the next one, if any.
      void* unused = nullptr;
      int n_unused = 0;
      BZ2_bzReadGetUnused(&err, bz_, &unused, &n_unused);
      // The unused bytes live in bz_'s own buffer, so they are copied before BZ2_bzReadClose frees
      // it.
      std::vector<char> rest(static_cast<char*>(unused), static_cast<char*>(unused) + n_unused);
      BZ2_bzReadClose(&err, bz_);
      bz_ = nullptr;
      // A further stream is opened only while bytes remain; otherwise bz_ stays null and every
      // later call returns 0.
      if (n_unused > 0 || !at_file_end()) open_stream(rest.data(), n_unused);
      // Bytes decoded together with BZ_STREAM_END are still returned before moving on.
      if (n > 0) return static_cast<std::size_t>(n);
    }
    return 0;
  }

 private:
  bool at_file_end() {
    // Peeks one byte and pushes it back so the next stream starts reading from it.
    const int c = std::fgetc(f_);
    if (c == EOF) return true;
    std::ungetc(c, f_);
    return false;
  }
  void open_stream(char* unused, int n_unused) {
    int err = BZ_OK;
    bz_ = BZ2_bzReadOpen(&err, f_, 0, 0, unused, n_unused);
    if (err != BZ_OK) {
      if (bz_ != nullptr) BZ2_bzReadClose(&err, bz_);
      bz_ = nullptr;
      throw std::runtime_error("bzip2 open error");
    }
  }

  std::FILE* f_;
  BZFILE* bz_ = nullptr;
};

}  // namespace

std::unique_ptr<LineSource> LineSource::open(const std::string& path) {
  if (path == "-") return std::make_unique<StdioSource>(stdin, false);
  if (ends_with(path, ".gz")) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (f == nullptr) throw std::runtime_error("cannot open");
    // zlib requires gzbuffer before the first read, hence before the source exists.
    gzbuffer(f, 1 << 16);
    return std::make_unique<GzipSource>(f);
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw std::runtime_error("cannot open");
  if (ends_with(path, ".bz2")) {
    try {
      return std::make_unique<Bzip2Source>(f);
    } catch (...) {
      std::fclose(f);
      throw;
    }
  }
  return std::make_unique<StdioSource>(f, true);
}

bool LineSource::refill() {
  if (eof_) return false;
  pos_ = 0;
  end_ = read_some(buf_.get(), kBufferSize);
  // eof_ latches, so a source that once returned 0 is never read again.
  if (end_ == 0) eof_ = true;
  return end_ > 0;
}

bool LineSource::next_line(std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    // any records that some bytes were seen, so a last line without a newline is still returned,
    // while input ending right after a newline gives false.
    if (pos_ == end_ && !refill()) return any;
    any = true;
    const char* start = buf_.get() + pos_;
    const char* nl = static_cast<const char*>(std::memchr(start, '\n', end_ - pos_));
    const std::size_t take = nl != nullptr ? static_cast<std::size_t>(nl - start) : end_ - pos_;
    // Bytes past kMaxLineLength are consumed but dropped: a 1500-byte line keeps its first 1024
    // bytes, and pos_ still moves past all of them.
    if (line.size() < kMaxLineLength)
      line.append(start, std::min(take, kMaxLineLength - line.size()));
    pos_ += take;
    if (nl != nullptr) {
      ++pos_;
      break;
    }
  }
  // Removing one trailing carriage return makes CRLF files give the same lines as LF files.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace morva::usalign

// gzip and bzip2 sources: the compressed bytes are read from an inner source and
// decompressed in-process. The input must hold at least one complete stream; further
// complete streams are read after it (as zcat and bzcat do), and bytes after the last
// stream that do not start another one are ignored. A stream that the input cuts short
// fails with "{format} stream is truncated", damaged data (a bad header, block or
// checksum) with "{format} stream is corrupt: {detail}". An input that does not even begin
// with the format's magic bytes is marked foreign (ByteSource::foreign_input).
#include <bzlib.h>
#include <zlib.h>

#include <climits>
#include <string_view>
#include <vector>

#include "morva/core/errors.hpp"
#include "morva/core/io/byte_source.hpp"

namespace morva {
namespace {

constexpr size_t kCompressedChunk = 1 << 16;

unsigned clamp_uint(size_t n) { return n > UINT_MAX ? UINT_MAX : static_cast<unsigned>(n); }

// One decoding step's outcome: more to do, the end of a stream, or damaged data.
struct Step {
  enum Kind { More, StreamEnd, Corrupt } kind;
  std::string detail;
};

// zlib's inflate with gzip wrapping. Buffers are passed in and handed back advanced.
class GzipCodec {
 public:
  static constexpr const char* kName = "gzip";
  static constexpr std::string_view kMagic = "\x1f\x8b";

  GzipCodec() {
    // 16 + window bits: gzip wrapping only, largest window.
    if (inflateInit2(&zs_, 16 + MAX_WBITS) != Z_OK) internal_error("cannot set up gzip decompression");
  }
  ~GzipCodec() { inflateEnd(&zs_); }
  void begin_stream() { inflateReset(&zs_); }
  void end_stream() {}

  Step step(char*& in, unsigned& in_avail, char*& out, unsigned& out_avail) {
    zs_.next_in = reinterpret_cast<Bytef*>(in);
    zs_.avail_in = in_avail;
    zs_.next_out = reinterpret_cast<Bytef*>(out);
    zs_.avail_out = out_avail;
    const int rc = inflate(&zs_, Z_NO_FLUSH);
    in = reinterpret_cast<char*>(zs_.next_in);
    in_avail = zs_.avail_in;
    out = reinterpret_cast<char*>(zs_.next_out);
    out_avail = zs_.avail_out;
    if (rc == Z_STREAM_END) return {Step::StreamEnd, {}};
    if (rc == Z_OK || rc == Z_BUF_ERROR) return {Step::More, {}};
    return {Step::Corrupt, zs_.msg != nullptr ? zs_.msg : "invalid data"};
  }

 private:
  z_stream zs_{};
};

// libbzip2's decompressor; each stream gets a fresh state.
class Bzip2Codec {
 public:
  static constexpr const char* kName = "bzip2";
  static constexpr std::string_view kMagic = "BZh";

  ~Bzip2Codec() { end_stream(); }
  void begin_stream() {
    if (BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK) internal_error("cannot set up bzip2 decompression");
    open_ = true;
  }
  void end_stream() {
    if (open_) BZ2_bzDecompressEnd(&bz_);
    open_ = false;
  }

  Step step(char*& in, unsigned& in_avail, char*& out, unsigned& out_avail) {
    bz_.next_in = in;
    bz_.avail_in = in_avail;
    bz_.next_out = out;
    bz_.avail_out = out_avail;
    const int rc = BZ2_bzDecompress(&bz_);
    in = bz_.next_in;
    in_avail = bz_.avail_in;
    out = bz_.next_out;
    out_avail = bz_.avail_out;
    switch (rc) {
      case BZ_OK:
        return {Step::More, {}};
      case BZ_STREAM_END:
        return {Step::StreamEnd, {}};
      case BZ_DATA_ERROR_MAGIC:
        return {Step::Corrupt, "not a bzip2 stream"};
      case BZ_DATA_ERROR:
        return {Step::Corrupt, "data integrity error"};
      default:
        return {Step::Corrupt, "decompression error " + std::to_string(rc)};
    }
  }

 private:
  bz_stream bz_{};
  bool open_ = false;
};

template <class Codec>
class DecompressingSource final : public ByteSource {
 public:
  explicit DecompressingSource(std::unique_ptr<ByteSource> inner)
      : inner_(std::move(inner)), chunk_(kCompressedChunk) {}

  bool verifies_to_end() const override { return true; }
  bool foreign_input() const override { return foreign_; }

  Result<size_t> read_some(char* buf, size_t cap) override {
    char* out = buf;
    unsigned out_avail = clamp_uint(cap);
    const unsigned room = out_avail;
    while (!finished_ && out_avail == room && room > 0) {
      if (in_avail_ == 0 && !input_ended_) {
        auto got = inner_->read_some(chunk_.data(), chunk_.size());
        if (!got) return Error{got.error()};
        in_ = chunk_.data();
        in_avail_ = static_cast<unsigned>(got.value());
        input_ended_ = in_avail_ == 0;
        check_magic();
      }
      if (!in_stream_) {
        // After a complete stream, only the first byte of another one starts more data.
        const bool another = in_avail_ > 0 && in_[0] == Codec::kMagic[0];
        if (streams_ > 0 && !another) {
          finished_ = true;
          break;
        }
        if (in_avail_ == 0) return Error{std::string(Codec::kName) + " stream is truncated"};
        codec_.begin_stream();
        in_stream_ = true;
      }
      const unsigned before = out_avail;
      Step step = codec_.step(in_, in_avail_, out, out_avail);
      if (step.kind == Step::Corrupt) return Error{std::string(Codec::kName) + " stream is corrupt: " + step.detail};
      if (step.kind == Step::StreamEnd) {
        codec_.end_stream();
        in_stream_ = false;
        ++streams_;
      } else if (input_ended_ && in_avail_ == 0 && out_avail == before) {
        // Nothing left to read and nothing more comes out: the stream was cut.
        return Error{std::string(Codec::kName) + " stream is truncated"};
      }
    }
    return static_cast<size_t>(room - out_avail);
  }

 private:
  // Compares the first bytes of the input, as they arrive, with the format's magic bytes.
  void check_magic() {
    for (unsigned i = 0; i < in_avail_ && magic_seen_ < Codec::kMagic.size(); ++i, ++magic_seen_)
      if (in_[i] != Codec::kMagic[magic_seen_]) foreign_ = true;
    if (input_ended_ && magic_seen_ < Codec::kMagic.size()) foreign_ = true;
  }

  std::unique_ptr<ByteSource> inner_;
  std::vector<char> chunk_;
  char* in_ = nullptr;
  unsigned in_avail_ = 0;
  bool input_ended_ = false;
  Codec codec_;
  bool in_stream_ = false;
  bool finished_ = false;
  uint64_t streams_ = 0;  // complete streams read
  size_t magic_seen_ = 0;  // leading input bytes compared with the magic bytes
  bool foreign_ = false;
};

}  // namespace

std::unique_ptr<ByteSource> gzip_source(std::unique_ptr<ByteSource> compressed) {
  return std::make_unique<DecompressingSource<GzipCodec>>(std::move(compressed));
}

std::unique_ptr<ByteSource> bzip2_source(std::unique_ptr<ByteSource> compressed) {
  return std::make_unique<DecompressingSource<Bzip2Codec>>(std::move(compressed));
}

}  // namespace morva

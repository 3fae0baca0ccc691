// The input layer: decompressing sources over in-memory bytes, and FileReader's lines.
#include <bzlib.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "check.hpp"
#include "morva/core/io/buffered_file.hpp"
#include "morva/core/io/byte_source.hpp"

using namespace morva;

namespace {

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string bytes, size_t step = 7) : bytes_(std::move(bytes)), step_(step) {}
  Result<size_t> read_some(char* buf, size_t cap) override {
    // Small, uneven reads: stream boundaries fall anywhere in a chunk.
    const size_t n = std::min({cap, step_, bytes_.size() - pos_});
    std::memcpy(buf, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string bytes_;
  size_t step_;
  size_t pos_ = 0;
};

std::string gzip_bytes(const std::string& text) {
  z_stream zs{};
  CHECK_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, text.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  CHECK_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string bzip2_bytes(const std::string& text) {
  std::string out(text.size() + text.size() / 100 + 700, '\0');
  unsigned len = static_cast<unsigned>(out.size());
  CHECK_EQ(BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(text.data()),
                                    static_cast<unsigned>(text.size()), 9, 0, 0),
           BZ_OK);
  out.resize(len);
  return out;
}

// Everything the source gives, or its error.
Result<std::string> drain(std::unique_ptr<ByteSource> source) {
  std::string all;
  char buf[5];  // small output room: a stream's output spans many calls
  for (;;) {
    auto got = source->read_some(buf, sizeof buf);
    if (!got) return Error{got.error()};
    if (got.value() == 0) return all;
    all.append(buf, got.value());
  }
}

std::string sample_text() {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "ATOM  " + std::to_string(i * 7919 % 1000) + " line of a structure file\n";
  return text;
}

struct Format {
  const char* name;
  std::string (*compress)(const std::string&);
  std::unique_ptr<ByteSource> (*open)(std::unique_ptr<ByteSource>);
};
const Format kFormats[] = {{"gzip", gzip_bytes, gzip_source}, {"bzip2", bzip2_bytes, bzip2_source}};

Result<std::string> decode(const Format& f, std::string bytes) { return drain(f.open(std::make_unique<MemorySource>(std::move(bytes)))); }

}  // namespace

TEST(compressed_sources_read_whole_and_concatenated_streams) {
  const std::string text = sample_text();
  for (const Format& f : kFormats) {
    auto whole = decode(f, f.compress(text));
    CHECK(whole.ok());
    CHECK(whole.value() == text);
    auto two = decode(f, f.compress(text.substr(0, 100)) + f.compress(text.substr(100)));
    CHECK(two.ok());
    CHECK(two.value() == text);
    // Bytes after the last stream that start no other one are ignored, as zcat and bzcat do.
    auto padded = decode(f, f.compress(text) + std::string(16, '\0'));
    CHECK(padded.ok());
    CHECK(padded.value() == text);
  }
}

TEST(compressed_sources_fail_at_every_cut_and_on_damage) {
  const std::string text = sample_text();
  for (const Format& f : kFormats) {
    const std::string truncated = std::string(f.name) + " stream is truncated";
    const std::string whole = f.compress(text);
    // Every proper prefix, the empty one included, is a cut stream: never a shorter text.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      auto r = decode(f, whole.substr(0, cut));
      CHECK(!r.ok());
      if (!r.ok()) CHECK_EQ(r.error(), truncated);
    }
    // A damaged checksum at the end, and a stream that is not one at all.
    std::string bad_check = whole;
    bad_check[bad_check.size() - (f.open == gzip_source ? 8 : 3)] ^= 0x55;
    auto r = decode(f, bad_check);
    CHECK(!r.ok());
    if (!r.ok()) CHECK_EQ(r.error().rfind(std::string(f.name) + " stream is corrupt: ", 0), 0u);
    auto plain = decode(f, text);
    CHECK(!plain.ok());
    if (!plain.ok()) CHECK_EQ(plain.error().rfind(std::string(f.name) + " stream is corrupt: ", 0), 0u);
  }
}

TEST(file_reader_lines_cut_long_lines_and_strip_line_ends) {
  FileReader in(std::make_unique<MemorySource>("a\r\n" + std::string(50, 'x') + "yz\nlast\r", 3));
  std::string line;
  const LineRules rules{.utf8 = true, .max_length = 10};
  auto expect = [&](const char* want) {
    auto got = in.read_line(line, rules);
    CHECK(got.ok() && got.value());
    CHECK_EQ(line, std::string(want));
  };
  expect("a");
  expect("xxxxxxxxxx");
  expect("last");
  auto end = in.read_line(line, rules);
  CHECK(end.ok() && !end.value());

  FileReader bad(std::make_unique<MemorySource>("ok\n\xff\n"));
  CHECK(bad.read_line(line).ok());
  auto invalid = bad.read_line(line);
  CHECK(!invalid.ok());
  if (!invalid.ok()) CHECK_EQ(invalid.error(), std::string(kInvalidUtf8Text));
  FileReader any(std::make_unique<MemorySource>("\xff\n"));
  CHECK(any.read_line(line, {.utf8 = false}).ok());
}

namespace {

// An input without end, of one repeated byte (as /dev/zero gives).
class EndlessSource final : public ByteSource {
 public:
  explicit EndlessSource(char fill) : fill_(fill) {}
  Result<size_t> read_some(char* buf, size_t cap) override {
    std::memset(buf, fill_, cap);
    return cap;
  }

 private:
  char fill_;
};

}  // namespace

// A NUL byte (wherever it falls in a line, the part cut off included) or a line beyond
// refuse_length ends the read with the text readers' error; the lines before it are read.
TEST(file_reader_stops_at_input_that_is_not_text) {
  const LineRules cut{.utf8 = false, .max_length = 4, .refuse_length = 20};
  const struct {
    std::string input;
    LineRules rules;
    size_t lines_read;
    bool refused;
  } cases[] = {
      {std::string("ok\nA\0C\nnext\n", 12), {}, 1, true},
      {std::string("ok\n\0", 4), {}, 1, true},
      {std::string("\0ok\n", 4), {.utf8 = false}, 0, true},
      {std::string("ok\nabcdefgh\0\n", 14), cut, 1, true},
      {"ok\n" + std::string(21, 'x') + "\nend\n", cut, 1, true},
      {"ok\n" + std::string(20, 'x') + "\nend", cut, 3, false},
      {"ok\n" + std::string(100000, 'x') + "\n", {}, 2, false},
  };
  for (const auto& c : cases) {
    FileReader in(std::make_unique<MemorySource>(c.input, 5));
    std::string line;
    for (size_t i = 0; i < c.lines_read; ++i) {
      auto got = in.read_line(line, c.rules);
      CHECK(got.ok() && got.value());
    }
    auto last = in.read_line(line, c.rules);
    CHECK_EQ(last.ok(), !c.refused);
    if (c.refused) CHECK_EQ(last.error(), std::string(kInvalidUtf8Text));
    if (!c.refused) CHECK(!last.value());
  }
  // Endless inputs end too: NULs at the first byte, a line without end at the bound.
  std::string line;
  FileReader zeros(std::make_unique<EndlessSource>('\0'));
  CHECK_EQ(zeros.read_line(line).error(), std::string(kInvalidUtf8Text));
  FileReader letters(std::make_unique<EndlessSource>('A'));
  CHECK_EQ(letters.read_line(line, {.refuse_length = 1 << 20}).error(), std::string(kInvalidUtf8Text));
}

// Compressed sources tell input that is no stream of their format at all (empty, cut
// inside the magic bytes, plain text, the other format) from damage inside a real stream.
TEST(compressed_sources_mark_foreign_input) {
  const std::string text = sample_text();
  for (size_t k = 0; k < 2; ++k) {
    const Format& f = kFormats[k];
    const std::string whole = f.compress(text);
    std::string bad_check = whole;
    bad_check[bad_check.size() - 2] ^= 0x55;
    const struct {
      std::string input;
      bool foreign;
    } cases[] = {
        {"", true},
        {whole.substr(0, 1), true},
        {text, true},
        {kFormats[1 - k].compress(text), true},
        {whole.substr(0, 3), false},
        {whole.substr(0, whole.size() / 2), false},
        {bad_check, false},
        {whole, false},
    };
    for (const auto& c : cases) {
      auto source = f.open(std::make_unique<MemorySource>(c.input));
      char buf[4096];
      Result<size_t> got = size_t{0};
      do {
        got = source->read_some(buf, sizeof buf);
      } while (got.ok() && got.value() > 0);
      CHECK_EQ(got.ok(), c.input == whole);
      CHECK_EQ(source->foreign_input(), c.foreign);
    }
  }
}

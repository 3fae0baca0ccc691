/*
 * Saves and loads an EdgeStore in a format picked by the file extension. The .edgelist format is
 * text: a "# n = " header, then one "src dst weight" line per edge. The .edgestr format is binary:
 * the package version as three u16 values, the node count and edge count as u64, then 12 bytes per
 * edge. Saving writes through ReplacingFile and commits only after every write has succeeded. The
 * binary loader refuses files saved by any other version, and neither loader checks edges against
 * the node count.
 */
#include "morva/core/edge_store_file.hpp"

#include <algorithm>
#include <bit>
#include <optional>
#include <cstring>
#include <string_view>
#include <vector>

#include "morva/core/float_text.hpp"
#include "morva/core/io/buffered_file.hpp"
#include "morva/core/io/replacing_file.hpp"
#include "morva/core/text/debug_quote.hpp"
#include "morva/core/text/number_parse.hpp"
#include "morva/core/text/utf8.hpp"
#include "morva/core/version.hpp"

namespace morva {
namespace {

// Integers and float bits are written in host byte order, so the format is little-endian only on
// such hosts.
static_assert(std::endian::native == std::endian::little, "the binary writer assumes a little-endian host");

constexpr std::string_view kHeaderPrefix = "# n = ";
// One binary record: src, dst and the weight bits, 4 bytes each.
constexpr size_t kBinaryEdgeSize = 12;
// Edges reserved ahead when the file size is unknown (a pipe): a damaged count must not
// turn into a huge allocation.
constexpr uint64_t kBlindReserve = 1 << 16;
// The lines this format writes are under 100 bytes; one far longer shows an input that is
// not an edge list (which may never end), so reading stops there.
constexpr LineRules kEdgeListLines{.refuse_length = 1 << 16};

// Last component of the path, ignoring empty and "." components; none for a path that
// ends in ".." or has no component.
std::optional<std::string_view> file_name(std::string_view path) {
  // For example, "a/b/./" visits "a", "b", "." and "", leaving "b"; "/x/.." leaves "..", which
  // gives none.
  std::optional<std::string_view> last;
  size_t pos = 0;
  // Using <= visits the part after a trailing slash too; an empty path gives one empty part and so
  // no name.
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    if (!part.empty() && part != ".") last = part;
    pos = slash + 1;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

// These write raw host-order bytes, which the assertion above makes little-endian.
Status write_u16(ReplacingFile& out, uint16_t v) { return out.write(&v, sizeof v); }
Status write_u32(ReplacingFile& out, uint32_t v) { return out.write(&v, sizeof v); }
Status write_u64(ReplacingFile& out, uint64_t v) { return out.write(&v, sizeof v); }

// Reads sizeof(T) raw bytes; a short read returns the reader's error.
template <class T>
Result<T> read_le(FileReader& in) {
  T v;
  if (auto s = in.read_exact(&v, sizeof v); !s) return Error{s.error()};
  return v;
}

std::string version_mismatch_text(const VersionTriple& file, const VersionTriple& running) {
  return "edgestr format mismatch: saved with morva v" + version_text(file) + ", running v" + version_text(running) +
         " \u2014 one of them predates the stable edgestr format. Regenerate the file.";
}

// Only these five bytes separate tokens; vertical tab and non-ASCII spaces stay inside a token.
bool is_ascii_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Next run of non-blank bytes at or after `pos`.
std::optional<std::string_view> next_token(std::string_view line, size_t& pos) {
  while (pos < line.size() && is_ascii_whitespace(line[pos])) ++pos;
  if (pos == line.size()) return std::nullopt;
  size_t start = pos;
  while (pos < line.size() && !is_ascii_whitespace(line[pos])) ++pos;
  return line.substr(start, pos - start);
}

// Takes the first three tokens as u32, u32 and f32 and ignores anything after them. "3 7 0.5"
// gives {3, 7, 0.5f}; "3 7" gives "line N: missing w", and a blank line gives "missing u". Parse
// errors keep the parser's own text, without the line number.
Result<Edge> parse_edge_line(std::string_view line, uint64_t number) {
  size_t pos = 0;
  auto missing = [&](const char* what) { return Error{"line " + std::to_string(number) + ": missing " + what}; };
  auto u_text = next_token(line, pos);
  if (!u_text) return missing("u");
  auto u = parse_u32(*u_text);
  if (!u) return Error{u.error()};
  auto v_text = next_token(line, pos);
  if (!v_text) return missing("v");
  auto v = parse_u32(*v_text);
  if (!v) return Error{v.error()};
  auto w_text = next_token(line, pos);
  if (!w_text) return missing("w");
  auto w = parse_f32(*w_text);
  if (!w) return Error{w.error()};
  return Edge{u.value(), v.value(), w.value()};
}

}  // namespace

// The text after the last dot of the final name: "out/g.tar.edgestr" gives "edgestr", "g." gives
// "", and "dir/" or ".edgestr" is an error.
Result<std::string> path_extension(const std::string& path) {
  auto name = file_name(path);
  if (name) {
    size_t dot = name->rfind('.');
    // A name whose only dot is its first character has no extension.
    if (dot != std::string_view::npos && dot != 0) return std::string(name->substr(dot + 1));
  }
  return Error{"cannot determine extension of '" + path + "'"};
}

Result<EdgeStoreFormat> edge_store_format(const std::string& path) {
  auto ext = path_extension(path);
  if (!ext) return Error{ext.error()};
  // The match is exact and case-sensitive, so ".EDGESTR" is an unknown extension.
  if (ext.value() == "edgestr") return EdgeStoreFormat::Binary;
  if (ext.value() == "edgelist") return EdgeStoreFormat::Text;
  return Error{"unknown extension '." + ext.value() + "': expected .edgelist or .edgestr"};
}

Status save_edge_store(const EdgeStore& store, const std::string& path) {
  auto format = edge_store_format(path);
  if (!format) return Error{format.error()};
  return format.value() == EdgeStoreFormat::Binary ? save_edge_store_binary(store, path)
                                                   : save_edge_store_text(store, path);
}

Result<EdgeStore> load_edge_store(const std::string& path) {
  auto format = edge_store_format(path);
  if (!format) return Error{format.error()};
  return format.value() == EdgeStoreFormat::Binary ? load_edge_store_binary(path) : load_edge_store_text(path);
}

Status save_edge_store_text(const EdgeStore& store, const std::string& path) {
  auto opened = ReplacingFile::create(path);
  if (!opened) return Error{opened.error()};
  ReplacingFile out = std::move(opened).value();
  // For 5 nodes the header is "# n = 5".
  std::string line = std::string(kHeaderPrefix) + std::to_string(store.node_count) + "\n";
  if (auto s = out.write(line); !s) return s;
  for (const Edge& e : store.edges) {
    line.clear();
    line += std::to_string(e.src);
    line += ' ';
    line += std::to_string(e.dst);
    line += ' ';
    append_float_text(line, e.weight);
    line += '\n';
    if (auto s = out.write(line); !s) return s;
  }
  // Reached only when every write succeeded; any failure returned its status earlier without
  // committing.
  return out.commit();
}

Result<EdgeStore> load_edge_store_text(const std::string& path) {
  auto opened = FileReader::open(path);
  if (!opened) return Error{opened.error()};
  FileReader in = std::move(opened).value();

  std::string line;
  // The line rules bound the line length, so input that is not an edge list fails rather than
  // growing the buffer.
  auto got = in.read_line(line, kEdgeListLines);
  if (!got) return Error{got.error()};
  // No line at all means end of input before the header.
  if (!got.value()) return Error{"file is empty"};
  if (!std::string_view(line).starts_with(kHeaderPrefix)) return Error{"malformed header: " + debug_quote(line)};
  // The text after the prefix is trimmed before parsing, so "# n = 12  " gives 12.
  auto node_count = parse_u64(text::trim_unicode_whitespace(std::string_view(line).substr(kHeaderPrefix.size())));
  if (!node_count) return Error{node_count.error()};

  EdgeStore store;
  store.node_count = node_count.value();
  for (uint64_t number = 2;; ++number) {
    got = in.read_line(line, kEdgeListLines);
    if (!got) return Error{got.error()};
    if (!got.value()) break;
    auto edge = parse_edge_line(line, number);
    if (!edge) return Error{edge.error()};
    store.edges.push_back(edge.value());
  }
  return store;
}

Status save_edge_store_binary(const EdgeStore& store, const std::string& path) {
  auto opened = ReplacingFile::create(path);
  if (!opened) return Error{opened.error()};
  ReplacingFile out = std::move(opened).value();
  VersionTriple v = package_version();
  // The header is 6 + 8 + 8 = 22 bytes, so a file with 3 edges is 22 + 36 = 58 bytes.
  for (uint16_t part : {v.major, v.minor, v.patch})
    if (auto s = write_u16(out, part); !s) return s;
  if (auto s = write_u64(out, store.node_count); !s) return s;
  if (auto s = write_u64(out, static_cast<uint64_t>(store.edges.size())); !s) return s;
  for (const Edge& e : store.edges) {
    if (auto s = write_u32(out, e.src); !s) return s;
    if (auto s = write_u32(out, e.dst); !s) return s;
    // The weight is stored as its bit pattern, so every float value reads back bit for bit.
    if (auto s = write_u32(out, std::bit_cast<uint32_t>(e.weight)); !s) return s;
  }
  return out.commit();
}

Result<EdgeStore> load_edge_store_binary(const std::string& path) {
  auto opened = FileReader::open(path);
  if (!opened) return Error{opened.error()};
  FileReader in = std::move(opened).value();

  VersionTriple file_version;
  for (uint16_t* part : {&file_version.major, &file_version.minor, &file_version.patch}) {
    auto r = read_le<uint16_t>(in);
    if (!r) return Error{r.error()};
    *part = r.value();
  }
  VersionTriple running = package_version();
  // A difference in any of major, minor or patch rejects the file.
  if (!(file_version == running)) return Error{version_mismatch_text(file_version, running)};

  auto node_count = read_le<uint64_t>(in);
  if (!node_count) return Error{node_count.error()};
  auto edge_count = read_le<uint64_t>(in);
  if (!edge_count) return Error{edge_count.error()};

  EdgeStore store;
  store.node_count = node_count.value();
  uint64_t declared = edge_count.value();
  // Reserve no more than the rest of the file can hold; a larger count runs out of data.
  uint64_t room = in.remaining_bytes().value_or(kBlindReserve * kBinaryEdgeSize) / kBinaryEdgeSize;
  store.edges.reserve(static_cast<size_t>(std::min(declared, room)));

  for (uint64_t i = 0; i < declared; ++i) {
    unsigned char bytes[kBinaryEdgeSize];
    // A file shorter than the declared count stops here with the reader's error; bytes after the
    // last declared edge are not read.
    if (auto s = in.read_exact(bytes, sizeof bytes); !s) return Error{s.error()};
    Edge e;
    uint32_t bits;
    // Each field is copied from the byte buffer in host order, with no cast of the buffer to
    // integer pointers.
    std::memcpy(&e.src, bytes, 4);
    std::memcpy(&e.dst, bytes + 4, 4);
    std::memcpy(&bits, bytes + 8, 4);
    e.weight = std::bit_cast<float>(bits);
    store.edges.push_back(e);
  }
  return store;
}

}  // namespace morva

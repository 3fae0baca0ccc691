/*
 * Tests saving and loading edge stores in two formats chosen by the file extension: .edgelist
 * text, which has a '# n = N' header and one 'u v w' line per edge, and .edgestr binary. Files are
 * written into a TempDir, then checked byte for byte, round-tripped, loaded from hand-built bytes
 * to match exact error messages, and damaged by truncation and random byte flips. le_bytes and
 * binary_header build the binary content without the saver, so the test itself fixes the layout.
 */
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "check.hpp"
#include "morva/core/edge_store_file.hpp"
#include "temp_dir.hpp"

using morva::Edge;
using morva::EdgeStore;
using morva_test::read_bytes;
using morva_test::TempDir;
using morva_test::write_bytes;

namespace {

bool same_store(const EdgeStore& a, const EdgeStore& b) {
  if (a.node_count != b.node_count || a.edges.size() != b.edges.size()) return false;
  for (size_t i = 0; i < a.edges.size(); ++i) {
    const Edge &x = a.edges[i], &y = b.edges[i];
    if (x.src != y.src || x.dst != y.dst) return false;
    // NaN payloads may differ after text; compare NaN-ness there, bits elsewhere.
    if (std::isnan(x.weight) ? !std::isnan(y.weight)
                             : std::bit_cast<uint32_t>(x.weight) != std::bit_cast<uint32_t>(y.weight))
      return false;
  }
  return true;
}

// Folds a load result into one string, either "ok" or the error text, so the tables can list both
// outcomes side by side.
std::string load_error(const std::string& path) {
  auto r = morva::load_edge_store(path);
  return r.ok() ? "ok" : r.error();
}

EdgeStore sample_store() { return EdgeStore{{{0, 1, 0.9f}, {1, 2, 0.7f}}, 3}; }

// Writes the low n bytes of v, least significant first; for example le_bytes(2, 2) is a 2 byte
// followed by a 0 byte.
std::string le_bytes(uint64_t v, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// Builds the 22-byte header: three 16-bit version parts followed by the 64-bit node and edge
// counts, all little-endian.
std::string binary_header(uint16_t major, uint16_t minor, uint16_t patch, uint64_t nodes, uint64_t edges) {
  return le_bytes(major, 2) + le_bytes(minor, 2) + le_bytes(patch, 2) + le_bytes(nodes, 8) + le_bytes(edges, 8);
}

}  // namespace

TEST(edge_files_exact_bytes) {
  TempDir dir;
  auto text = dir.file("g.edgelist"), bin = dir.file("g.edgestr");
  CHECK(morva::save_edge_store(sample_store(), text).ok());
  CHECK(morva::save_edge_store(sample_store(), bin).ok());
  // 0.9f is written as 0.9, its shortest spelling, and not as its full decimal expansion.
  CHECK_EQ(read_bytes(text), std::string("# n = 3\n0 1 0.9\n1 2 0.7\n"));

  // A version 0.0.2 header with 3 nodes and 2 edges, followed by 12 bytes per edge: src, dst and
  // the weight bits, each 4 bytes little-endian.
  std::string expected = binary_header(0, 0, 2, 3, 2);
  for (const Edge& e : sample_store().edges)
    expected += le_bytes(e.src, 4) + le_bytes(e.dst, 4) + le_bytes(std::bit_cast<uint32_t>(e.weight), 4);
  // 22 header bytes plus 2 × 12 edge bytes gives 46.
  CHECK_EQ(read_bytes(bin).size(), size_t{46});
  CHECK(read_bytes(bin) == expected);
}

TEST(edge_files_round_trip_both_formats) {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<EdgeStore> stores = {
      EdgeStore{{}, 0},
      EdgeStore{{}, 7},
      // Ids beyond the node count, self loops and duplicates are kept as they are.
      EdgeStore{{{5, 5, 1.0f}, {5, 5, 1.0f}, {4294967295u, 0, 1e-7f}, {1, 0, -0.0f}, {2, 3, inf}, {3, 2, -inf},
                 {0, 0, std::numeric_limits<float>::quiet_NaN()}, {9, 8, std::numeric_limits<float>::denorm_min()},
                 {1, 2, 3e10f}},
                2},
      EdgeStore{{{0, 1, 0.25f}}, std::numeric_limits<uint64_t>::max()},
  };
  // More edges than one write buffer holds.
  EdgeStore big{{}, 5000};
  std::mt19937 rng(3);
  // The mask clears the sign bit and the lowest exponent bit, so every weight is finite and
  // non-negative, never NaN or infinity. Each dst is a random 32-bit id, far beyond the node
  // count.
  for (uint32_t i = 0; i < 5000; ++i) big.edges.push_back({i, static_cast<uint32_t>(rng()), std::bit_cast<float>(static_cast<uint32_t>(rng()) & 0x7F7FFFFFu)});
  stores.push_back(big);

  TempDir dir;
  for (const auto& store : stores) {
    // archive.tar.edgelist checks that only the last extension chooses the format.
    for (const char* name : {"s.edgelist", "s.edgestr", "archive.tar.edgelist"}) {
      auto path = dir.file(name);
      CHECK(morva::save_edge_store(store, path).ok());
      auto back = morva::load_edge_store(path);
      CHECK(back.ok());
      CHECK(same_store(store, back.value()));
    }
  }
  // Only the last store saved under this name remains, which is the 5000-node one.
  CHECK_EQ(read_bytes(dir.file("s.edgelist")).substr(0, 11), std::string("# n = 5000\n"));
  CHECK(morva::save_edge_store(EdgeStore{{}, 4}, dir.file("e.edgestr")).ok());
  // An empty binary store is the 22-byte header alone.
  CHECK_EQ(read_bytes(dir.file("e.edgestr")).size(), size_t{22});
  CHECK(morva::save_edge_store(EdgeStore{{}, 4}, dir.file("e.edgelist")).ok());
  // An empty text store is the header line alone.
  CHECK_EQ(read_bytes(dir.file("e.edgelist")), std::string("# n = 4\n"));
}

TEST(edge_file_extension_rules) {
  struct Case {
    const char* path;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"data.EDGESTR", "unknown extension '.EDGESTR': expected .edgelist or .edgestr"},
      {"data.txt", "unknown extension '.txt': expected .edgelist or .edgestr"},
      {"data.", "unknown extension '.': expected .edgelist or .edgestr"},
      {"dir.edgestr/data", "cannot determine extension of 'dir.edgestr/data'"},
      {"data", "cannot determine extension of 'data'"},
      {".edgestr", "cannot determine extension of '.edgestr'"},
      {"x/.edgelist", "cannot determine extension of 'x/.edgelist'"},
      {"x.edgelist/..", "cannot determine extension of 'x.edgelist/..'"},
      {"", "cannot determine extension of ''"},
      {"/", "cannot determine extension of '/'"},
      {"archive.tar.edgelist", nullptr},
      {"..edgestr", nullptr},
      {"x.edgelist/", nullptr},
      {"x.edgestr/.", nullptr},
  };
  // Matching is case-sensitive and reads only the last path component. A name that is just a dot
  // plus a suffix ('.edgestr') has no extension, but '..edgestr' does. A trailing '/' or '/.' is
  // skipped, but '..' is not.
  for (const auto& c : cases) {
    auto r = morva::edge_store_format(c.path);
    CHECK_EQ(r.ok(), c.error == nullptr);
    if (c.error) CHECK_EQ(r.error(), std::string(c.error));
  }
  CHECK(morva::edge_store_format("a/b.c.edgestr").value() == morva::EdgeStoreFormat::Binary);
  CHECK(morva::edge_store_format("a.edgelist").value() == morva::EdgeStoreFormat::Text);

  // The format is chosen before the file is touched.
  TempDir dir;
  auto bad = dir.file("data.txt");
  CHECK(!morva::save_edge_store(sample_store(), bad).ok());
  CHECK(!std::filesystem::exists(bad));
}

TEST(edge_list_text_errors) {
  struct Case {
    std::string content;
    const char* result;
  } cases[] = {
      {"", "file is empty"},
      {"\n", "malformed header: \"\""},
      {"# n =3\n", "malformed header: \"# n =3\""},
      {"# n\t= 3\n", "malformed header: \"# n\\t= 3\""},
      {"#n = 3 \"q\" \\\n", "malformed header: \"#n = 3 \\\"q\\\" \\\\\""},
      {"# N = 3\r\n", "malformed header: \"# N = 3\""},
      {"# n = \n", "cannot parse integer from empty string"},
      {"# n = x\n", "invalid digit found in string"},
      {"# n = -1\n", "invalid digit found in string"},
      {"# n = 18446744073709551616\n", "number too large to fit in target type"},
      {"# n = 3\n0 1\n", "line 2: missing w"},
      {"# n = 3\n0 1 0.5\n\n", "line 3: missing u"},
      {"# n = 3\n0 1 0.5\n  \t \n", "line 3: missing u"},
      {"# n = 3\n7\n", "line 2: missing v"},
      {"# n = 3\n-1 2 0.5\n", "invalid digit found in string"},
      {"# n = 3\n1 4294967296 0.5\n", "number too large to fit in target type"},
      {"# n = 3\n1 2 abc\n", "invalid float literal"},
      {"# n = 3\n1 2 0.5\n\xff\n", "stream did not contain valid UTF-8"},
      {"\xc3\x28\n", "stream did not contain valid UTF-8"},
      // A line's own error comes before a bad byte further down.
      {"# n = 3\n1 2\n\xff\n", "line 2: missing w"},
      // Accepted: blanks around the count (Unicode ones too), CRLF, a fourth token, a last
      // line without line feed, ids beyond the node count, vertical tab inside the count.
      {"# n = \xe2\x80\x83 3 \r\n0\t1   0.5 extra\r\n7 9 -inf", "ok"},
      {"# n = +3\n", "ok"},
  };
  TempDir dir;
  auto path = dir.file("t.edgelist");
  for (const auto& c : cases) {
    write_bytes(path, c.content);
    CHECK_EQ(load_error(path), std::string(c.result));
  }

  write_bytes(path, "# n = \xe2\x80\x83 3 \r\n0\t1   0.5 extra\r\n7 9 -inf");
  auto r = morva::load_edge_store(path);
  CHECK(r.ok());
  // The fourth token 'extra' is ignored and '-inf' parses as negative infinity. The count 3 is
  // kept even though ids 7 and 9 exceed it.
  CHECK(same_store(r.value(), EdgeStore{{{0, 1, 0.5f}, {7, 9, -std::numeric_limits<float>::infinity()}}, 3}));
}

TEST(edge_store_binary_errors) {
  TempDir dir;
  auto path = dir.file("b.edgestr");
  struct Case {
    std::string content;
    std::string result;
  } cases[] = {
      {"", "failed to fill whole buffer"},
      {std::string("\0\0\0\0\2", 5), "failed to fill whole buffer"},
      // The version is checked before the counts are read.
      {le_bytes(0, 2) + le_bytes(0, 2) + le_bytes(1, 2),
       "edgestr format mismatch: saved with morva v0.0.1, running v0.0.2 \u2014 one of them predates the stable "
       "edgestr format. Regenerate the file."},
      {binary_header(0, 1, 2, 0, 0),
       "edgestr format mismatch: saved with morva v0.1.2, running v0.0.2 \u2014 one of them predates the stable "
       "edgestr format. Regenerate the file."},
      {binary_header(0, 0, 2, 3, 0).substr(0, 20), "failed to fill whole buffer"},
      {binary_header(0, 0, 2, 3, 2) + std::string(12, '\0'), "failed to fill whole buffer"},
      {binary_header(0, 0, 2, 3, 1) + std::string(11, '\0'), "failed to fill whole buffer"},
      // A count of 2^64 - 1 edges must not be trusted for allocation.
      {binary_header(0, 0, 2, 3, ~uint64_t{0}) + std::string(24, '\0'), "failed to fill whole buffer"},
      {binary_header(0, 0, 2, 3, uint64_t{1} << 60), "failed to fill whole buffer"},
      // Bytes after the last edge are never read.
      {binary_header(0, 0, 2, 3, 1) + std::string(12, '\0') + "trailing", "ok"},
  };
  // Reads must fill exactly, so any short header or edge section fails with the same message. The
  // 6 version bytes are compared before the counts are read, and only version 0.0.2 loads.
  for (const auto& c : cases) {
    write_bytes(path, c.content);
    CHECK_EQ(load_error(path), c.result);
  }
}

TEST(edge_files_os_errors) {
  TempDir dir;
  // OS failures come back as the system message with its error number, the same for both formats.
  CHECK_EQ(load_error(dir.file("missing.edgestr")), std::string("No such file or directory (os error 2)"));
  CHECK_EQ(load_error(dir.file("missing.edgelist")), std::string("No such file or directory (os error 2)"));
  // Saving into a missing directory fails; the directory is not created.
  auto s = morva::save_edge_store(sample_store(), dir.file("no/such/dir/x.edgelist"));
  CHECK(!s.ok());
  CHECK_EQ(s.error(), std::string("No such file or directory (os error 2)"));
  // A directory opens but cannot be read.
  std::filesystem::create_directory(dir.file("d.edgelist"));
  CHECK_EQ(load_error(dir.file("d.edgelist")), std::string("Is a directory (os error 21)"));
  auto w = morva::save_edge_store(sample_store(), dir.file("d.edgelist"));
  CHECK(!w.ok());
  CHECK_EQ(w.error(), std::string("Is a directory (os error 21)"));
  // The explicit length 11 keeps the NUL byte inside the path string, and the load refuses that
  // name with its own message.
  CHECK_EQ(load_error(std::string("a\0b.edgestr", 11)), std::string("file name contained an unexpected NUL byte"));
}

// Damaged files end in an error or a store, never in a crash, an exception or a huge
// allocation.
TEST(edge_files_survive_truncation_and_byte_flips) {
  EdgeStore store{{}, 40};
  std::mt19937 rng(11);
  // Each node i links to a node 1 to 5 above it. Weights k/997, with k below 1000, lie between 0
  // and about 1.002.
  for (uint32_t i = 0; i < 40; ++i) store.edges.push_back({i, i + 1 + static_cast<uint32_t>(rng() % 5), static_cast<float>(rng() % 1000) / 997.0f});

  TempDir dir;
  for (const char* name : {"f.edgestr", "f.edgelist"}) {
    auto path = dir.file(name);
    CHECK(morva::save_edge_store(store, path).ok());
    const std::string valid = read_bytes(path);
    auto damaged = dir.file(std::string("damaged-") + name);
    // Every strict prefix is tried, from the empty file up to one byte short of the full one.
    for (size_t len = 0; len < valid.size(); ++len) {
      write_bytes(damaged, valid.substr(0, len));
      auto r = morva::load_edge_store(damaged);
      // A binary prefix is always an error; a text prefix may still parse.
      if (std::string(name).ends_with("edgestr")) CHECK(!r.ok());
    }
    for (int trial = 0; trial < 3000; ++trial) {
      std::string bytes = valid;
      int flips = 1 + static_cast<int>(rng() % 4);
      // Each XOR value is between 1 and 255, so it changes its byte, though two flips on the same
      // position may cancel out.
      for (int f = 0; f < flips; ++f) bytes[rng() % bytes.size()] ^= static_cast<char>(1 + rng() % 255);
      write_bytes(damaged, bytes);
      auto r = morva::load_edge_store(damaged);
      // A store that loads must list no more edges than the file has bytes, so a corrupted count
      // cannot inflate the result.
      if (r.ok()) CHECK(r.value().edges.size() <= bytes.size());
      else CHECK(!r.error().empty());
    }
  }
}

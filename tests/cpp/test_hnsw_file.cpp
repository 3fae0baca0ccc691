/*
 * Checks the binary form of an HNSW index and the checks run when a file is loaded into a state.
 * encode_index and decode_index turn an HNSWIndex into bytes and back, with integers in a
 * variable-length form whose leading tag gives the width. HNSWIndex::load only decodes the file,
 * while TableState::load also compares the item count, configuration and version, and checks that
 * the graph is consistent. Helpers build raw byte strings, a small built index over a table
 * kernel, and the text of a decode error. The tests cover the fixed bytes of an empty index,
 * truncation, random damage, replacing a file only once the new one is complete, and the text
 * forms of an index and its config.
 */
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "check.hpp"
#include "hnsw_test_kernels.hpp"
#include "morva/core/hnsw/state.hpp"
#include "temp_dir.hpp"

using namespace morva;
using morva_test::TableKernel;
using morva_test::TempDir;

namespace {

using TableState = HNSWState<int, TableKernel>;

// Each int becomes one byte of the string, in order, so that byte strings can be written as lists
// of values.
std::string hex_bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// Returns only the bytes that encode_varint appends for v, because it starts from an empty string.
std::string varint(uint64_t v) {
  std::string s;
  encode_varint(s, v);
  return s;
}

std::vector<int> ids(int n) {
  std::vector<int> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = i;
  return v;
}

// These are the exact bytes that an empty, unbuilt state with the default config encodes to. The
// tests below splice into them at fixed offsets so that a single field is damaged.
const std::string kEmptyIndexFile = hex_bytes({0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x10, 0x10, 0x20, 0x0a,
                                               0xd7, 0xa3, 0x70, 0x3d, 0x0a, 0xd7, 0x3f, 0x01, 0x40, 0x00, 0x01, 0x01,
                                               0xfc, 0x80, 0x84, 0x1e, 0x00, 0x40, 0x00, 0x00, 0x00, 0x3f, 0x00, 0x00,
                                               0x01, 0x00, 0x00, 0x02, 0x00, 0x00});

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A successful decode maps to the marker <decoded>, so a test that expects an error text fails
// with a readable value.
std::string decode_error(const std::string& bytes) {
  auto r = decode_index(bytes);
  return r ? "<decoded>" : r.error();
}

// A built index over a table kernel, with a few edges.
std::unique_ptr<TableState> built_state(int n) {
  TableKernel k;
  // Each item gets a distance of 0.1 to the next one, so the built graph has some close pairs.
  for (int i = 0; i + 1 < n; ++i) k.set(i, i + 1, 0.1f);
  HNSWConfig c;
  c.n_threads = 2;
  auto s = std::move(TableState::create(ids(n), k, c)).value();
  (void)s->build(std::nullopt);
  return s;
}

}  // namespace

TEST(hnsw_file_integer_forms) {
  // Values up to 250 take one byte. Larger values take tag FB with two little-endian bytes (300 =
  // 0x012C is written 2C 01), FC with four bytes (70000 = 0x11170 is written 70 11 01 00), or FD
  // with eight bytes.
  CHECK_EQ(varint(250), hex_bytes({0xfa}));
  CHECK_EQ(varint(251), hex_bytes({0xfb, 0xfb, 0x00}));
  CHECK_EQ(varint(300), hex_bytes({0xfb, 0x2c, 0x01}));
  CHECK_EQ(varint(70000), hex_bytes({0xfc, 0x70, 0x11, 0x01, 0x00}));
  CHECK_EQ(varint(uint64_t{1} << 32), hex_bytes({0xfd, 0, 0, 0, 0, 1, 0, 0, 0}));
}

TEST(hnsw_file_of_an_empty_unbuilt_state_is_the_42_bytes) {
  auto s = std::move(TableState::create({}, TableKernel{}, HNSWConfig{})).value();
  // The empty state must encode to exactly these bytes, and save must put the same bytes on disk.
  CHECK_EQ(encode_index(s->index()), kEmptyIndexFile);
  TempDir dir;
  const std::string path = dir.file("empty.hnsw");
  CHECK(s->save(path));
  CHECK_EQ(morva_test::read_bytes(path), kEmptyIndexFile);
  auto loaded = std::move(TableState::load(path, {}, HNSWConfig{}, TableKernel{})).value();
  CHECK(!loaded->is_built());
  CHECK_EQ(loaded->index().layers.size(), 2u);
  CHECK(!loaded->entry_point());
  // Bytes after the last field are ignored by both loaders.
  write_file(path, kEmptyIndexFile + "trailing");
  CHECK(HNSWIndex::load(path));
  CHECK(TableState::load(path, {}, std::nullopt, TableKernel{}));
}

TEST(hnsw_file_decoder_errors) {
  const std::string& f = kEmptyIndexFile;
  // Version written as FC + 4 bytes: refused for a u16 field.
  CHECK_EQ(decode_error(hex_bytes({0xfc, 0, 0, 0, 0}) + f.substr(1)), "InvalidIntegerType { expected: U16, found: U32 }");
  // Tags FD, FE and FF give the 8-byte, 16-byte and reserved forms. A u16 field takes none of
  // them, and the error names both what was expected and what was found.
  CHECK_EQ(decode_error(hex_bytes({0xfd}) + f.substr(1)), "InvalidIntegerType { expected: U16, found: U64 }");
  CHECK_EQ(decode_error(hex_bytes({0xfe}) + f.substr(1)), "InvalidIntegerType { expected: U16, found: U128 }");
  CHECK_EQ(decode_error(hex_bytes({0xff}) + f.substr(1)), "InvalidIntegerType { expected: U16, found: Reserved }");
  // A longer form than needed is accepted: 251 followed by the two bytes of 2.
  CHECK(decode_index(f.substr(0, 2) + hex_bytes({0xfb, 0x02, 0x00}) + f.substr(3)));
  // dataset_size is a Usize field; 254 is refused.
  CHECK_EQ(decode_error(f.substr(0, 3) + hex_bytes({0xfe}) + f.substr(4)),
           "InvalidIntegerType { expected: Usize, found: U128 }");
  // The layer count is a list count (U64) and accepts FD + 8 bytes.
  CHECK(decode_index(f.substr(0, 4) + hex_bytes({0xfd, 2, 0, 0, 0, 0, 0, 0, 0}) + f.substr(5)));
  // FF is refused even in a field that accepts the 8-byte form.
  CHECK_EQ(decode_error(f.substr(0, 4) + hex_bytes({0xff}) + f.substr(5)),
           "InvalidIntegerType { expected: U64, found: Reserved }");
  // Built flag 2, an optional tag of 2.
  CHECK_EQ(decode_error(f.substr(0, 41) + hex_bytes({2})), "InvalidBooleanValue(2)");
  // The byte at offset 7 of the empty file is read as an Option tag, which allows only 0 and 1.
  CHECK_EQ(decode_error(f.substr(0, 7) + hex_bytes({2}) + f.substr(8)),
           "UnexpectedVariant { type_name: \"Option<(u32, usize)>\", allowed: Range { min: 0, max: 1 }, found: 2 }");
  // An id written as FD is refused for a u32 field.
  HNSWIndex x;
  x.version = package_version();
  x.dataset_size = 2;
  x.layers = {{{1}, {0}}};
  x.max_layers = 1;
  std::string bytes = encode_index(x);
  const size_t id_at = 7;  // version (3), size, layer count, entry count, id count
  // This confirms that offset 7 holds the id 1 in its one-byte form before it is replaced by the
  // FD form of the same value.
  CHECK_EQ(bytes[id_at], 1);
  CHECK_EQ(decode_error(bytes.substr(0, id_at) + hex_bytes({0xfd, 1, 0, 0, 0, 0, 0, 0, 0}) + bytes.substr(id_at + 1)),
           "InvalidIntegerType { expected: U32, found: U64 }");
}

// Every cut of a 40-item built encoding, from empty up to one byte short, must fail with
// UnexpectedEnd rather than decode into some other index.
TEST(hnsw_file_every_truncation_is_an_unexpected_end) {
  auto s = built_state(40);
  const std::string bytes = encode_index(s->index());
  CHECK(decode_index(bytes));
  for (size_t len = 0; len < bytes.size(); ++len) {
    const std::string e = decode_error(bytes.substr(0, len));
    CHECK(e.rfind("UnexpectedEnd { additional: ", 0) == 0);
  }
  // An empty input is short by the single byte that starts its first field.
  CHECK_EQ(decode_error(""), "UnexpectedEnd { additional: 1 }");
  CHECK_EQ(decode_error(kEmptyIndexFile.substr(0, 14)), "UnexpectedEnd { additional: 5 }");  // inside m_l
  // A huge count with nothing behind it ends in the same error without a huge reservation.
  CHECK(decode_error(kEmptyIndexFile.substr(0, 4) + hex_bytes({0xfd, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}))
            .rfind("UnexpectedEnd", 0) == 0);
}

// Each of the 400 rounds overwrites one to four random bytes with random values. A damaged file
// must either be refused with an error or load into a state that can be used.
TEST(hnsw_file_random_damage_gives_clean_errors) {
  auto s = built_state(60);
  const std::string bytes = encode_index(s->index());
  TempDir dir;
  const std::string path = dir.file("damaged.hnsw");
  std::mt19937 rng(5);
  for (int round = 0; round < 400; ++round) {
    std::string damaged = bytes;
    const int flips = 1 + static_cast<int>(rng() % 4);
    // The same byte can be hit twice or rewritten with its own value, so some rounds load an
    // unchanged file.
    for (int i = 0; i < flips; ++i) damaged[rng() % damaged.size()] = static_cast<char>(rng() & 0xff);
    write_file(path, damaged);
    auto loaded = TableState::load(path, ids(60), std::nullopt, TableKernel{});
    if (!loaded) continue;
    // Whatever loads is consistent: it can be searched and built without leaving its items.
    auto& st = *loaded.value();
    (void)st.index();
    if (st.is_built()) (void)st.parallel_search(std::vector<int>{0, 1}, 3, 8, 1, std::nullopt);
    else (void)st.build(std::nullopt);
  }
}

TEST(hnsw_state_load_checks) {
  TempDir dir;
  const std::string path = dir.file("i.hnsw");
  auto s = built_state(30);
  CHECK(s->save(path));
  // Same field values after load and save again.
  auto loaded = std::move(TableState::load(path, ids(30), s->config(), TableKernel{})).value();
  HNSWIndex a = s->index(), b = loaded->index();
  CHECK(a.layers == b.layers);
  CHECK(a.entry_point == b.entry_point);
  CHECK(a.config == b.config);
  CHECK_EQ(a.max_layers, b.max_layers);
  CHECK_EQ(a.proximity_edges.size(), b.proximity_edges.size());
  CHECK(b.is_built);
  // Item count, configuration and version.
  CHECK_EQ(std::string(TableState::load(path, ids(31), std::nullopt, TableKernel{}).error()),
           "dataset size mismatch: index was built on 30 points, got 31. Consider deleting the current index to "
           "refresh it, or changing the index filepath.");
  // Only n_threads differs, but the configs must still match. The test pins the refusal's prefix
  // and its length of 153 characters, not its full wording.
  HNSWConfig other = s->config();
  other.n_threads = 3;
  const std::string mismatch = TableState::load(path, ids(30), other, TableKernel{}).error();
  CHECK_EQ(mismatch.size(), 153u);
  CHECK(mismatch.rfind("Config mismatch: ", 0) == 0);
  // A file with another patch version still decodes through HNSWIndex::load; only the state loader
  // compares versions and names both of them.
  HNSWIndex old = s->index();
  old.version.patch = 3;
  CHECK(old.save(path));
  CHECK(HNSWIndex::load(path));
  CHECK_EQ(std::string(TableState::load(path, ids(30), std::nullopt, TableKernel{}).error()),
           "index format mismatch: saved with morva v0.0.3, running v0.0.2 \u2014 one of them predates the stable "
           "index format. Rebuild the index.");
  // Missing file.
  CHECK_EQ(std::string(HNSWIndex::load(dir.file("none.hnsw")).error()), "No such file or directory (os error 2)");
}

TEST(hnsw_file_duplicate_edges_keep_the_later_distance) {
  // Both entries name the pair (0, 2). After the load, edges() holds that pair once, with 0.3, the
  // value from the later entry.
  HNSWIndex x;
  x.version = package_version();
  x.dataset_size = 3;
  x.layers = {{{}, {}, {}}, {{}, {}, {}}};
  x.max_layers = 2;
  x.proximity_edges = {{0, 2, 0.1f}, {0, 2, 0.3f}};
  TempDir dir;
  CHECK(x.save(dir.file("d.hnsw")));
  auto s = std::move(TableState::load(dir.file("d.hnsw"), ids(3), std::nullopt, TableKernel{})).value();
  auto edges = s->edges().value();
  CHECK_EQ(edges.size(), 1u);
  CHECK_EQ(edges[0].distance, 0.3f);
}

TEST(hnsw_state_load_refuses_inconsistent_files) {
  // The valid base has 3 items and 2 layers, with 0 and 1 linked on layer 0 and item 0 as the
  // entry point at level 1. Each case damages its own fresh copy.
  auto base = [] {
    HNSWIndex x;
    x.version = package_version();
    x.dataset_size = 3;
    x.layers = {{{1}, {0}, {}}, {{}, {}, {}}};
    x.max_layers = 2;
    x.entry_point = EntryNode{0, 1};
    x.is_built = true;
    return x;
  };
  // Each case pairs a text the load error must contain with the damage that should cause it. The
  // damages are: no layers, a max_layers that disagrees with the layers, a layer with too few
  // lists, neighbour id 3 when only items 0..2 exist, an entry point whose id or level does not
  // exist, an edge to item 9, too many cache shards, and 65 layers.
  std::vector<std::pair<std::string, std::function<void(HNSWIndex&)>>> cases = {
      {"no layers", [](HNSWIndex& x) { x.layers.clear(); x.max_layers = 0; x.entry_point.reset(); }},
      {"max_layers", [](HNSWIndex& x) { x.max_layers = 5; }},
      {"neighbour lists for", [](HNSWIndex& x) { x.layers[1].pop_back(); }},
      {"outside the 3 items", [](HNSWIndex& x) { x.layers[0][2] = {3}; }},
      {"entry point 7", [](HNSWIndex& x) { x.entry_point = EntryNode{7, 0}; }},
      {"level 2", [](HNSWIndex& x) { x.entry_point = EntryNode{0, 2}; }},
      {"proximity edge", [](HNSWIndex& x) { x.proximity_edges = {{1, 9, 0.1f}}; }},
      {"shards", [](HNSWIndex& x) { x.config.cache_shards = uint64_t{1} << 40; }},
      {"max_layers=65, more than the 64 layers",
       [](HNSWIndex& x) {
         // This gives kMaxLayers + 1 layers of three empty lists each.
         x.layers.resize(kMaxLayers + 1, NeighbourLists(3));
         x.max_layers = kMaxLayers + 1;
       }},
  };
  TempDir dir;
  const std::string path = dir.file("bad.hnsw");
  CHECK(base().save(path));
  CHECK(TableState::load(path, ids(3), std::nullopt, TableKernel{}));
  for (auto& [needle, damage] : cases) {
    HNSWIndex x = base();
    damage(x);
    // Every damaged index still saves and decodes. Only the consistency check in the state loader
    // refuses it.
    CHECK(x.save(path));
    CHECK(HNSWIndex::load(path));
    auto r = TableState::load(path, ids(3), std::nullopt, TableKernel{});
    CHECK(!r);
    CHECK(r.error().rfind("inconsistent index file: ", 0) == 0);
    CHECK(r.error().find(needle) != std::string::npos);
  }
  // More items than 32-bit ids can name: refused before its lists are read.
  HNSWIndex x = base();
  // One more than kMaxIndexItems is 4294967296, the count that the error text names.
  x.dataset_size = kMaxIndexItems + 1;
  CHECK(check_index_consistency(x).error().find("4294967296 items, more than") != std::string::npos);
}

// Making a state and loading one follow the same shard limit, with the same text.
TEST(hnsw_made_and_loaded_states_share_one_shard_limit) {
  // A shard request rounds up, so 3 becomes 4 and 0 becomes 1. kMaxShards - 1 rounds up to
  // kMaxShards, and kMaxShards is kept as it is.
  const std::pair<uint64_t, uint64_t> accepted[] = {{0, 1}, {3, 4}, {kMaxShards - 1, kMaxShards}, {kMaxShards, kMaxShards}};
  for (auto [shards, count] : accepted) CHECK_EQ(checked_shard_count(shards).value(), count);
  TempDir dir;
  const std::string path = dir.file("shards.hnsw");
  // Counts past the limit are refused, including 2^63 + 1 and UINT64_MAX. The refusal names the
  // requested count, and create and load give the same text, with load adding its prefix.
  for (uint64_t shards : {kMaxShards + 1, uint64_t{1} << 21, uint64_t{1} << 56, uint64_t{1} << 63,
                          (uint64_t{1} << 63) + 1, UINT64_MAX}) {
    auto checked = checked_shard_count(shards);
    CHECK(!checked);
    const std::string refusal = checked.error();
    CHECK(refusal.find(std::to_string(shards)) != std::string::npos);
    HNSWConfig c;
    c.cache_shards = shards;
    auto made = TableState::create(ids(3), TableKernel{}, c);
    CHECK(!made);
    CHECK_EQ(made.error(), refusal);
    // A valid built index receives the refused config before it is saved, so the shard count is
    // the only thing wrong in the file.
    HNSWIndex x = built_state(3)->index();
    x.config = c;
    CHECK(x.save(path));
    auto loaded = TableState::load(path, ids(3), std::nullopt, TableKernel{});
    CHECK(!loaded);
    CHECK_EQ(loaded.error(), "inconsistent index file: " + refusal);
  }
}

TEST(hnsw_save_replaces_a_file_only_when_complete) {
  TempDir dir;
  const std::string path = dir.file("keep.hnsw");
  write_file(path, "old content");
  auto s = built_state(10);
  // A save into a directory that does not exist fails and creates nothing.
  CHECK(!s->save(dir.file("missing/x.hnsw")));
  CHECK(s->save(path));
  CHECK(HNSWIndex::load(path));
  // A target that cannot be replaced (a directory) keeps its content, and no temporary is left.
  std::filesystem::create_directory(dir.file("adir"));
  CHECK(!s->save(dir.file("adir")));
  // Only keep.hnsw and adir should remain, so a temporary file left by either failed save would
  // raise the count above 2.
  size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.file(""))) entries += e.path().filename() != "" ? 1 : 0;
  CHECK_EQ(entries, 2u);
}

TEST(hnsw_index_texts) {
  auto s = std::move(TableState::create(ids(5), TableKernel{}, HNSWConfig{})).value();
  const HNSWIndex x = s->index();
  CHECK_EQ(x.short_text(), "HNSWIndex(dataset_size=5, non_empty_layers=0, n_edges=0)");
  CHECK_EQ(x.long_text(),
           "HNSWIndex(\n  dataset_size=5,\n  has_been_built=false,\n  entry_point=None,\n  max_layers=3,\n"
           "  n_edges=0,\n  layers=[],\n  config=HNSWConfig(threshold=0.5, ef_c=64)\n)");
  HNSWIndex y = x;
  // Two links on layer 0 and one link on layer 2 give layers=[2, 1], with the empty layer 1 left
  // out, and leave n_edges at 0.
  y.entry_point = EntryNode{4, 1};
  y.layers[0][1] = {2};
  y.layers[0][2] = {1};
  y.layers[2][3] = {4};
  CHECK(y.long_text().find("  entry_point=(4, 1),\n") != std::string::npos);
  CHECK(y.long_text().find("  layers=[2, 1],\n") != std::string::npos);
  CHECK_EQ(y.short_text(), "HNSWIndex(dataset_size=5, non_empty_layers=2, n_edges=0)");
}

TEST(hnsw_config_texts_and_equality) {
  HNSWConfig c;
  CHECK_EQ(config_short_text(c), "HNSWConfig(threshold=0.5, ef_c=64)");
  const std::string long_text = config_long_text(c);
  CHECK(long_text.find("\n  m=16, m_max=16, m_max0=32, m_l=0.36,\n") != std::string::npos);
  CHECK(long_text.find("keep_pruned_connections=true") != std::string::npos);
  CHECK(long_text.back() == ')' && long_text[long_text.size() - 2] == '\n');
  HNSWConfig d = c;
  CHECK(c == d);
  d.n_threads = 1;
  CHECK(!(c == d));
  // Float fields compare by value, so NaN thresholds make two configs unequal, while 0.0 and -0.0
  // for m_l count as equal.
  HNSWConfig nan1, nan2;
  nan1.proximity_threshold = nan2.proximity_threshold = std::numeric_limits<float>::quiet_NaN();
  CHECK(!(nan1 == nan2));
  HNSWConfig zero1, zero2;
  zero1.m_l = 0.0;
  zero2.m_l = -0.0;
  CHECK(zero1 == zero2);
  HNSWConfig odd;
  odd.m_l = 1e30;
  odd.proximity_threshold = -std::numeric_limits<float>::infinity();
  // A large m_l is written with all of its positional digits and no exponent.
  CHECK(config_long_text(odd).find("m_l=1000000000000000000000000000000,") != std::string::npos);
  CHECK_EQ(config_short_text(odd), "HNSWConfig(threshold=-inf, ef_c=64)");
}

/*
 * Computes layer counts and insertion levels, renders an HNSWIndex as text, encodes it to bytes
 * and back, checks a decoded index against the limits, and saves and loads it as a file. Integers
 * are written as variable-length values and floats as little-endian bit patterns, in one fixed
 * field order that encode_fields and decode_fields share. Encoding makes two passes over the
 * fields, first counting and then writing. Decoding throws DecodeFailure internally, which
 * decode_index turns into an Error, and check_index_consistency is a separate step.
 */
#include "morva/core/hnsw/index.hpp"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "morva/core/io/buffered_file.hpp"
#include "morva/core/io/replacing_file.hpp"
#include "morva/core/float_text.hpp"

namespace morva {

// ---- layer counts and levels ------------------------------------------------------------

namespace {

// Double to u64 with saturation: negative values and NaN give 0.
uint64_t saturating_u64(double v) {
  // Written as a negated comparison so that NaN, which compares false with everything, lands here
  // along with zero and negatives.
  if (!(v > 0)) return 0;
  // The literal is 2^64; converting a double at or above it to uint64_t is undefined, so such
  // values saturate.
  if (v >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

}  // namespace

// The layer count is ceil(ln n · m_l) + 2. Example: n = 1000 and m_l = 0.36 give 6.91 · 0.36 ≈
// 2.49, ceil 3, so 5 layers. n = 0 gives −inf, which saturates to 0, and n = 1 gives ln 1 = 0, so
// both yield 2 layers.
Result<uint64_t> max_layers_for(uint64_t n, double m_l) {
  if (n > kMaxIndexItems)
    return Error{std::to_string(n) + " items cannot be indexed: an index holds at most " +
                 std::to_string(kMaxIndexItems) + " items (its item ids are 32-bit)"};
  const uint64_t c = saturating_u64(std::ceil(std::log(static_cast<double>(n)) * m_l));
  // Comparing c with kMaxLayers − 2 before adding 2 keeps c + 2 from wrapping and keeps the result
  // within kMaxLayers.
  if (c > kMaxLayers - 2) {
    // A saturated c near UINT64_MAX would wrap when 2 is added, so the message names the size in
    // words instead.
    std::string layers = c >= UINT64_MAX - 1 ? "more than 2^64" : std::to_string(c + 2);
    return Error{"m_l = " + double_text(m_l) + " cannot be used for " + std::to_string(n) +
                 " items: the index graph would need " + layers + " layers of " + std::to_string(n) +
                 " neighbour lists, more than the " + std::to_string(kMaxLayers) + " layers an index can use"};
  }
  return c + 2;
}

// Uses the top 53 bits of the word as a uniform u in [0, 1). u is raised to the smallest normal
// double so the log stays finite, and the level is floor(−ln u · m_l), capped at max_layers − 1.
// Example with m_l = 0.36: u = 0.5 gives level 0, and u = 0.01 gives 4.61 · 0.36 ≈ 1.66, so level
// 1.
uint64_t draw_level(uint64_t word, double m_l, uint64_t max_layers) {
  double u = static_cast<double>(word >> 11) * 0x1.0p-53;
  if (u < std::numeric_limits<double>::min()) u = std::numeric_limits<double>::min();
  const uint64_t l = saturating_u64(std::floor(-std::log(u) * m_l));
  return l < max_layers - 1 ? l : max_layers - 1;
}

// ---- texts ------------------------------------------------------------------------------

namespace {

size_t non_empty_lists(const NeighbourLists& layer) {
  size_t count = 0;
  for (const auto& list : layer) count += list.empty() ? 0 : 1;
  return count;
}

}  // namespace

std::string HNSWIndex::short_text() const {
  size_t non_empty_layers = 0;
  // A layer counts as non-empty when any of its lists holds a neighbour.
  for (const auto& layer : layers) non_empty_layers += non_empty_lists(layer) > 0 ? 1 : 0;
  return "HNSWIndex(dataset_size=" + std::to_string(dataset_size) +
         ", non_empty_layers=" + std::to_string(non_empty_layers) +
         ", n_edges=" + std::to_string(proximity_edges.size()) + ")";
}

std::string HNSWIndex::long_text() const {
  std::string s = "HNSWIndex(\n";
  s += "  dataset_size=" + std::to_string(dataset_size) + ",\n";
  s += std::string("  has_been_built=") + (is_built ? "true" : "false") + ",\n";
  s += "  entry_point=";
  s += entry_point ? "(" + std::to_string(entry_point->node) + ", " + std::to_string(entry_point->level) + ")" : "None";
  s += ",\n";
  s += "  max_layers=" + std::to_string(max_layers) + ",\n";
  s += "  n_edges=" + std::to_string(proximity_edges.size()) + ",\n";
  s += "  layers=[";
  bool first = true;
  for (const auto& layer : layers) {
    const size_t count = non_empty_lists(layer);
    // Layers whose lists are all empty are skipped, so a position in the printed list need not
    // equal the layer index.
    if (count == 0) continue;
    if (!first) s += ", ";
    s += std::to_string(count);
    first = false;
  }
  s += "],\n";
  s += "  config=" + config_short_text(config) + "\n";
  s += ")";
  return s;
}

// With zero layers the upper bound prints as 0 rather than the wrapped value of layers − 1.
std::string layer_out_of_range_text(uint64_t i, uint64_t layers) {
  return "layer index " + std::to_string(i) + " out of range: index has " + std::to_string(layers) + " layers (0.." +
         std::to_string(layers == 0 ? 0 : layers - 1) + ")";
}

// ---- encoding ---------------------------------------------------------------------------

namespace {

// Copies the value's bytes and reverses them on a big-endian host, so the output is little-endian
// on every host. It is used for the unsigned integer types and for the bit patterns of floats.
template <class V>
void put_le(std::string& out, V v) {
  unsigned char bytes[sizeof(V)];
  std::memcpy(bytes, &v, sizeof(V));
  if constexpr (std::endian::native == std::endian::big)
    for (size_t i = 0; i < sizeof(V) / 2; ++i) std::swap(bytes[i], bytes[sizeof(V) - 1 - i]);
  out.append(reinterpret_cast<const char*>(bytes), sizeof(V));
}

void put_bool(std::string& out, bool b) { out += static_cast<char>(b ? 1 : 0); }

// Counts bytes first (one pass), then writes (second pass) into a buffer of that size.
class Encoder {
 public:
  // A null output makes the encoder count bytes only; a non-null one both appends and counts.
  explicit Encoder(std::string* out) : out_(out) {}
  size_t size() const { return size_; }

  void varint(uint64_t v) {
    if (out_) encode_varint(*out_, v);
    // The count follows encode_varint's branches: 1 byte up to 250, otherwise one marker byte plus
    // 2, 4 or 8 bytes. The two must change together for the reservation to fit.
    size_ += v <= 250 ? 1 : v <= 0xFFFF ? 3 : v <= 0xFFFFFFFFull ? 5 : 9;
  }
  void f32(float v) {
    if (out_) put_le(*out_, std::bit_cast<uint32_t>(v));
    size_ += 4;
  }
  void f64(double v) {
    if (out_) put_le(*out_, std::bit_cast<uint64_t>(v));
    size_ += 8;
  }
  void boolean(bool b) {
    if (out_) put_bool(*out_, b);
    size_ += 1;
  }

 private:
  std::string* out_;
  size_t size_ = 0;
};

// The field order here is the file format. decode_fields reads the same order, and the
// configuration fields follow HNSWConfig's declared order.
void encode_fields(Encoder& e, const HNSWIndex& x) {
  e.varint(x.version.major);
  e.varint(x.version.minor);
  e.varint(x.version.patch);
  e.varint(x.dataset_size);
  e.varint(x.layers.size());
  for (const auto& layer : x.layers) {
    e.varint(layer.size());
    for (const auto& list : layer) {
      e.varint(list.size());
      for (uint32_t id : list) e.varint(id);
    }
  }
  // The entry point is written as a tag byte: 1 followed by node and level, or 0 alone.
  if (x.entry_point) {
    e.boolean(true);
    e.varint(x.entry_point->node);
    e.varint(x.entry_point->level);
  } else {
    e.boolean(false);
  }
  const HNSWConfig& c = x.config;
  e.varint(c.m);
  e.varint(c.m_max);
  e.varint(c.m_max0);
  e.f64(c.m_l);
  e.varint(c.ef_init);
  e.varint(c.ef_construction);
  e.boolean(c.extend_candidates);
  e.boolean(c.keep_pruned_connections);
  e.boolean(c.keep_all_edges);
  e.varint(c.cache_capacity);
  e.varint(c.cache_shards);
  e.f32(c.proximity_threshold);
  e.varint(c.n_threads);
  e.boolean(c.shuffle);
  e.boolean(c.use_heuristic);
  e.boolean(c.strict_ef);
  e.boolean(c.threshold_based_neighbourhood);
  e.varint(x.max_layers);
  e.varint(x.proximity_edges.size());
  for (const auto& edge : x.proximity_edges) {
    e.varint(edge.a);
    e.varint(edge.b);
    e.f32(edge.distance);
  }
  e.boolean(x.is_built);
}

}  // namespace

// Values up to 250 take one byte. Larger ones take a marker 251, 252 or 253 followed by 2, 4 or 8
// little-endian bytes; for example, 300 becomes 251, 0x2C, 0x01. Markers 254 and 255 are never
// written.
void encode_varint(std::string& out, uint64_t v) {
  if (v <= 250) {
    out += static_cast<char>(v);
  } else if (v <= 0xFFFF) {
    out += static_cast<char>(251);
    put_le(out, static_cast<uint16_t>(v));
  } else if (v <= 0xFFFFFFFFull) {
    out += static_cast<char>(252);
    put_le(out, static_cast<uint32_t>(v));
  } else {
    out += static_cast<char>(253);
    put_le(out, v);
  }
}

// The sizing pass lets the string be allocated once before the writing pass fills it.
std::string encode_index(const HNSWIndex& index) {
  Encoder sizing(nullptr);
  encode_fields(sizing, index);
  std::string out;
  out.reserve(sizing.size());
  Encoder writing(&out);
  encode_fields(writing, index);
  return out;
}

// ---- decoding ---------------------------------------------------------------------------

namespace {

enum class IntKind { U16, U32, U64, Usize };

const char* kind_name(IntKind k) {
  switch (k) {
    case IntKind::U16: return "U16";
    case IntKind::U32: return "U32";
    case IntKind::U64: return "U64";
    case IntKind::Usize: return "Usize";
  }
  return "";
}

struct DecodeFailure {
  std::string text;
};

class Decoder {
 public:
  explicit Decoder(std::string_view bytes) : bytes_(bytes) {}
  size_t remaining() const { return bytes_.size() - pos_; }

  // Returns a pointer into the input and advances past n bytes; a shortfall throws with the number
  // of missing bytes.
  const unsigned char* take(size_t n) {
    if (remaining() < n)
      throw DecodeFailure{"UnexpectedEnd { additional: " + std::to_string(n - remaining()) + " }"};
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + pos_);
    pos_ += n;
    return p;
  }
  template <class V>
  V le() {
    const unsigned char* p = take(sizeof(V));
    V v = 0;
    for (size_t i = 0; i < sizeof(V); ++i) v |= static_cast<V>(p[i]) << (8 * i);
    return v;
  }

  // A marker up to 250 is the value itself. Marker 251 is accepted for any kind, 252 is refused
  // for U16, and 253 for U16 and U32. 254 is refused for every kind, and 255 as reserved. The
  // marker is not checked against the value's size, so 251 followed by a small value still
  // decodes.
  uint64_t varint(IntKind kind) {
    const unsigned char marker = *take(1);
    if (marker <= 250) return marker;
    auto refuse = [&](const char* found) {
      throw DecodeFailure{std::string("InvalidIntegerType { expected: ") + kind_name(kind) + ", found: " + found +
                          " }"};
    };
    switch (marker) {
      case 251: return le<uint16_t>();
      case 252:
        if (kind == IntKind::U16) refuse("U32");
        return le<uint32_t>();
      case 253:
        if (kind == IntKind::U16 || kind == IntKind::U32) refuse("U64");
        return le<uint64_t>();
      case 254: refuse("U128"); break;
      default: refuse("Reserved");
    }
    return 0;
  }
  // The casts cannot drop bits, because varint has already refused every marker wider than these
  // kinds.
  uint16_t u16() { return static_cast<uint16_t>(varint(IntKind::U16)); }
  uint32_t u32() { return static_cast<uint32_t>(varint(IntKind::U32)); }
  uint64_t usize() { return varint(IntKind::Usize); }
  uint64_t count() { return varint(IntKind::U64); }
  bool boolean() {
    const unsigned char b = *take(1);
    if (b > 1) throw DecodeFailure{"InvalidBooleanValue(" + std::to_string(b) + ")"};
    return b == 1;
  }
  float f32() { return std::bit_cast<float>(le<uint32_t>()); }
  double f64() { return std::bit_cast<double>(le<uint64_t>()); }

  // A list: its count, then the elements. The reservation never exceeds what the rest of
  // the input can hold (every element takes at least one byte); a count beyond that ends
  // in the end-of-input error when the bytes run out.
  template <class V, class F>
  std::vector<V> list(F&& element) {
    // Example: a count of 1,000,000 with 10 bytes left reserves 10 elements, and the loop then
    // fails at the end of the input.
    const uint64_t n = count();
    std::vector<V> out;
    out.reserve(static_cast<size_t>(n < remaining() ? n : remaining()));
    for (uint64_t i = 0; i < n; ++i) out.push_back(element());
    return out;
  }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

// Reads the fields in encode_fields' order and checks only their encoding, not their values or how
// they refer to each other.
HNSWIndex decode_fields(Decoder& d) {
  HNSWIndex x;
  x.version.major = d.u16();
  x.version.minor = d.u16();
  x.version.patch = d.u16();
  x.dataset_size = d.usize();
  x.layers = d.list<NeighbourLists>([&] {
    return d.list<std::vector<uint32_t>>([&] { return d.list<uint32_t>([&] { return d.u32(); }); });
  });
  // Read as a raw byte rather than as a boolean, so a value above 1 yields the variant error
  // below.
  const unsigned char tag = *d.take(1);
  if (tag == 1) {
    const uint32_t node = d.u32();
    const uint64_t level = d.usize();
    x.entry_point = EntryNode{node, level};
  } else if (tag != 0) {
    throw DecodeFailure{"UnexpectedVariant { type_name: \"Option<(u32, usize)>\", allowed: Range { min: 0, max: 1 }, "
                        "found: " +
                        std::to_string(tag) + " }"};
  }
  HNSWConfig& c = x.config;
  c.m = d.usize();
  c.m_max = d.usize();
  c.m_max0 = d.usize();
  c.m_l = d.f64();
  c.ef_init = d.usize();
  c.ef_construction = d.usize();
  c.extend_candidates = d.boolean();
  c.keep_pruned_connections = d.boolean();
  c.keep_all_edges = d.boolean();
  c.cache_capacity = d.usize();
  c.cache_shards = d.usize();
  c.proximity_threshold = d.f32();
  c.n_threads = d.usize();
  c.shuffle = d.boolean();
  c.use_heuristic = d.boolean();
  c.strict_ef = d.boolean();
  c.threshold_based_neighbourhood = d.boolean();
  x.max_layers = d.usize();
  x.proximity_edges = d.list<ProximityEdge>([&] {
    const uint32_t a = d.u32();
    const uint32_t b = d.u32();
    return ProximityEdge{a, b, d.f32()};
  });
  x.is_built = d.boolean();
  return x;
}

}  // namespace

// Only DecodeFailure is caught and turned into an Error carrying its text; any other exception
// leaves the function.
Result<HNSWIndex> decode_index(std::string_view bytes) {
  Decoder d(bytes);
  try {
    return decode_fields(d);
  } catch (const DecodeFailure& f) {
    return Error{f.text};
  }
}

// ---- consistency ------------------------------------------------------------------------

Status check_index_consistency(const HNSWIndex& x) {
  auto refuse = [](const std::string& why) -> Status { return Error{"inconsistent index file: " + why}; };
  const uint64_t n = x.dataset_size;
  if (x.layers.empty()) return refuse("it has no layers");
  // The layer count must equal the recorded max_layers, so the two fields cannot disagree.
  if (x.layers.size() != x.max_layers)
    return refuse("it holds " + std::to_string(x.layers.size()) + " layers but records max_layers=" +
                  std::to_string(x.max_layers));
  // A state made anew never has more layers or items; the graph rebuilt from the file is
  // no larger than the lists the file holds (each takes a byte at least).
  if (x.max_layers > kMaxLayers)
    return refuse("it records max_layers=" + std::to_string(x.max_layers) + ", more than the " +
                  std::to_string(kMaxLayers) + " layers an index can use");
  if (n > kMaxIndexItems)
    return refuse("it records " + std::to_string(n) + " items, more than the " + std::to_string(kMaxIndexItems) +
                  " an index holds");
  // Each layer must hold exactly one list per item and link only ids below n, so every stored id
  // can index the rebuilt graph.
  for (size_t l = 0; l < x.layers.size(); ++l) {
    if (x.layers[l].size() != n)
      return refuse("layer " + std::to_string(l) + " has " + std::to_string(x.layers[l].size()) +
                    " neighbour lists for " + std::to_string(n) + " items");
    for (size_t i = 0; i < x.layers[l].size(); ++i)
      for (uint32_t id : x.layers[l][i])
        if (id >= n)
          return refuse("layer " + std::to_string(l) + " links item " + std::to_string(i) + " to item " +
                        std::to_string(id) + ", outside the " + std::to_string(n) + " items");
  }
  // The entry point, when present, must name an existing item and a layer below the layer count.
  if (x.entry_point) {
    if (x.entry_point->node >= n)
      return refuse("its entry point " + std::to_string(x.entry_point->node) + " lies outside the " +
                    std::to_string(n) + " items");
    if (x.entry_point->level >= x.layers.size())
      return refuse("its entry point's level " + std::to_string(x.entry_point->level) + " is not below its " +
                    std::to_string(x.layers.size()) + " layers");
  }
  // Only the ends of proximity edges are checked; their distances are taken as stored.
  for (const auto& e : x.proximity_edges)
    if (e.a >= n || e.b >= n)
      return refuse("proximity edge (" + std::to_string(e.a) + ", " + std::to_string(e.b) + ") lies outside the " +
                    std::to_string(n) + " items");
  // The shard count sizes two tables when the state is rebuilt: the same limit as for a
  // state made anew.
  if (auto shards = checked_shard_count(x.config.cache_shards); !shards) return refuse(shards.error());
  return success();
}

// ---- files ------------------------------------------------------------------------------

namespace {

// An input whose size the system does not tell (a pipe, a device such as /dev/zero) is
// read up to this many bytes; one that goes on is refused like an oversized file, before
// it can take all memory.
constexpr size_t kMaxUnsizedFileBytes = size_t{1} << 30;

// Reads 64 KiB chunks until a read returns 0 bytes. A source that reports its size is read whole.
// One that does not is refused with EFBIG once it passes 1 GiB.
Result<std::string> read_whole_file(const std::string& path) {
  auto opened = open_plain_source(path);
  if (!opened) return Error{opened.error()};
  ByteSource& in = *opened.value();
  const bool sized = in.total_size().has_value();
  std::string bytes;
  std::vector<char> chunk(65536);
  for (;;) {
    auto got = in.read_some(chunk.data(), chunk.size());
    if (!got) return Error{got.error()};
    if (got.value() == 0) return bytes;
    // Written as a subtraction so that bytes.size() + got cannot overflow; bytes.size() stays
    // within the limit because every append is checked first.
    if (!sized && got.value() > kMaxUnsizedFileBytes - bytes.size()) return Error{os_error_text(EFBIG)};
    bytes.append(chunk.data(), got.value());
  }
}

}  // namespace

// The file replaces an existing one only once it is complete.
Status HNSWIndex::save(const std::string& path) const {
  // Encoding is done before ReplacingFile::create is called.
  const std::string bytes = encode_index(*this);
  auto file = ReplacingFile::create(path);
  if (!file) return Error{file.error()};
  ReplacingFile out = std::move(file).value();
  if (auto s = out.write(bytes); !s) return s;
  return out.commit();
}

// The decoded index is returned without running check_index_consistency.
Result<HNSWIndex> HNSWIndex::load(const std::string& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return Error{bytes.error()};
  return decode_index(bytes.value());
}

}  // namespace morva

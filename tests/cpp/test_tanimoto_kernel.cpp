// The bit-form Tanimoto pair loops against the plain formula: the integer threshold test,
// every instruction-set level the machine runs, edges, nearest neighbours (with many
// ties), paired evaluation and the rows of one-query searches, bit for bit.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "check.hpp"
#include "morva/core/exact/exact_edges.hpp"
#include "morva/core/exact/exact_nearest_neighbors.hpp"
#include "morva/core/exact/paired_kernel.hpp"
#include "morva/core/progress.hpp"
#include "morva/kernels/molecules/tanimoto.hpp"

using namespace morva;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

uint32_t f32_bits(float x) { return std::bit_cast<uint32_t>(x); }

// The distance straight from the definition: common words only, a word at a time.
float reference_distance(const BitFingerprint& a, const BitFingerprint& b) {
  const size_t n = std::min(a.words().size(), b.words().size());
  uint32_t c = 0;
  for (size_t i = 0; i < n; ++i) c += static_cast<uint32_t>(std::popcount(a.words()[i] & b.words()[i]));
  return tanimoto_from_counts(c, a.count(), b.count());
}

// Every level this machine runs (the dispatch never goes above the supported one).
std::vector<CpuLevel> runnable_levels() {
  std::vector<CpuLevel> levels;
  for (CpuLevel l : {CpuLevel::Baseline, CpuLevel::Popcnt, CpuLevel::Avx2, CpuLevel::Avx512})
    if (l <= cpu_level_supported()) levels.push_back(l);
  return levels;
}

BitFingerprint random_fp(std::mt19937_64& rng, uint64_t len, double density) {
  BitSet bits(len);
  std::bernoulli_distribution on(density);
  for (uint64_t i = 0; i < len; ++i)
    if (on(rng)) bits.set(i);
  return BitFingerprint(std::move(bits));
}

// Mixed lengths (not multiples of 64 or of 512), densities from empty to full, repeats.
std::vector<BitFingerprint> mixed_fingerprints(size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  const uint64_t lengths[] = {0, 1, 63, 64, 65, 500, 512, 1000, 2048, 2049, 4096};
  const double densities[] = {0.0, 0.01, 0.03, 0.1, 0.3, 0.5, 0.9, 1.0};
  std::vector<BitFingerprint> fps;
  for (size_t i = 0; i < n; ++i) {
    if (i > 4 && rng() % 7 == 0) {
      fps.push_back(fps[rng() % fps.size()]);  // identical pairs
      continue;
    }
    // Most items share one length, as real data do.
    const uint64_t len = rng() % 3 == 0 ? lengths[rng() % std::size(lengths)] : 2048;
    fps.push_back(random_fp(rng, len, densities[rng() % std::size(densities)]));
  }
  return fps;
}

// Sparse 2048-bit items with a few hundred near copies: the word bound prunes most pairs
// and some pairs pass any threshold.
std::vector<BitFingerprint> sparse_fingerprints(size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::vector<BitFingerprint> fps;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && rng() % 3 == 0) {
      BitSet bits(2048);
      const auto& base = fps[rng() % fps.size()];
      for (uint64_t p = 0; p < 2048; ++p)
        if (base.bits().test(p) && rng() % 5 != 0) bits.set(p);
      for (int extra = 0; extra < 5; ++extra) bits.set(rng() % 2048);
      fps.emplace_back(std::move(bits));
    } else {
      fps.push_back(random_fp(rng, 2048, 0.02));
    }
  }
  return fps;
}

bool same_edges(const std::vector<Edge>& a, const std::vector<Edge>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].src != b[i].src || a[i].dst != b[i].dst || f32_bits(a[i].weight) != f32_bits(b[i].weight)) return false;
  return true;
}

std::vector<Edge> reference_edges(const std::vector<BitFingerprint>& fps, float threshold) {
  std::vector<Edge> edges;
  for (size_t i = 0; i < fps.size(); ++i)
    for (size_t j = i + 1; j < fps.size(); ++j) {
      const float d = reference_distance(fps[i], fps[j]);
      if (d < threshold) edges.push_back(Edge{static_cast<uint32_t>(i), static_cast<uint32_t>(j), d});
    }
  return edges;
}

// Every distance, then a stable sort by the total order: ties in index order.
std::vector<KnnRow> reference_rows(const std::vector<BitFingerprint>& queries,
                                   const std::vector<BitFingerprint>& references, uint64_t k) {
  std::vector<KnnRow> rows;
  for (const auto& q : queries) {
    KnnRow row;
    for (size_t j = 0; j < references.size(); ++j) row.emplace_back(j, reference_distance(q, references[j]));
    std::stable_sort(row.begin(), row.end(), [](const auto& a, const auto& b) {
      return total_order_key(a.second) < total_order_key(b.second);
    });
    if (k < row.size()) row.resize(k);
    rows.push_back(std::move(row));
  }
  return rows;
}

bool same_rows(const std::vector<KnnRow>& a, const std::vector<KnnRow>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].size() != b[i].size()) return false;
    for (size_t j = 0; j < a[i].size(); ++j)
      if (a[i][j].first != b[i][j].first || f32_bits(a[i][j].second) != f32_bits(b[i][j].second)) return false;
  }
  return true;
}

}  // namespace

// For every intersection c and union u up to 4096 bits (so sums of counts up to 8192),
// the table test c >= min_common(c + u) says the same as the float test distance < t.
// The thresholds include the special values and distances that pairs actually reach,
// with their neighbouring floats, where a rounding slip would show.
TEST(intersection_threshold_equals_float_test_for_all_counts_to_4096) {
  std::vector<float> thresholds = {-kInf, -1.0f, -0.0f, 0.0f, std::numeric_limits<float>::denorm_min(), 1e-7f,
                                   0.1f, 0.25f, 1.0f / 3.0f, 0.5f, 0.7f, 0.9f, 0.999f, 1.0f,
                                   std::nextafter(1.0f, 2.0f), 1.5f, kInf, kNaN};
  std::mt19937_64 rng(7);
  for (int r = 0; r < 8; ++r) {
    const uint32_t u = 1 + static_cast<uint32_t>(rng() % 4096);
    const uint32_t c = static_cast<uint32_t>(rng() % (u + 1));
    const float d = tanimoto_from_counts(c, c, u);
    thresholds.insert(thresholds.end(), {d, std::nextafter(d, -kInf), std::nextafter(d, kInf)});
  }
  for (float t : thresholds) {
    const IntersectionThreshold table(t, 8192);
    for (uint32_t u = 0; u <= 4096; ++u) {
      for (uint32_t c = 0; c <= u; ++c) {
        // counts (c, u): intersection c, union c + u - c = u
        const bool by_float = tanimoto_from_counts(c, c, u) < t;
        const bool by_count = c >= table.min_common(uint64_t{c} + u);
        if (by_float != by_count) CHECK_EQ(by_float, by_count);
      }
    }
  }
}

TEST(and_popcount_at_every_level_and_length) {
  std::mt19937_64 rng(3);
  for (size_t n = 0; n <= 41; ++n) {
    std::vector<uint64_t> a(n + 1), b(n + 1);
    for (auto& w : a) w = rng() & rng();
    for (auto& w : b) w = rng() | rng();
    a[n] = b[n] = ~uint64_t{0};  // one word past the end: never counted
    uint32_t expected = 0;
    for (size_t i = 0; i < n; ++i) expected += static_cast<uint32_t>(std::popcount(a[i] & b[i]));
    for (CpuLevel level : runnable_levels()) CHECK_EQ(and_popcount_at(level, a.data(), b.data(), n), expected);
    CHECK_EQ(and_popcount(a.data(), b.data(), n), expected);
  }
}

TEST(tanimoto_edges_equal_the_plain_loop_at_every_level) {
  struct Case {
    std::vector<BitFingerprint> fps;
    std::vector<float> thresholds;
  };
  const Case cases[] = {
      {mixed_fingerprints(300, 1), {-0.0f, 0.0f, 0.2f, 0.5f, 0.8f, 0.95f, 1.0f, kInf, kNaN}},
      {sparse_fingerprints(1500, 2), {0.3f, 0.5f, 0.7f}},  // more than one column tile
      {{}, {0.5f}},
      {mixed_fingerprints(1, 4), {1.0f}},
  };
  for (const auto& c : cases) {
    for (float t : c.thresholds) {
      const auto expected = reference_edges(c.fps, t);
      for (CpuLevel level : runnable_levels())
        for (uint64_t threads : {1, 3}) CHECK(same_edges(tanimoto_edges(refs_to(c.fps), t, threads, std::nullopt, level), expected));
      // The exact routine takes the kernel's own search.
      auto routed = exact_edges(std::span<const BitFingerprint>(c.fps), Tanimoto{}, 2, std::nullopt, t);
      CHECK(routed && same_edges(routed.value(), expected));
    }
  }
}

// Sums of counts beyond the table: every distance is computed instead.
TEST(tanimoto_edges_without_a_table_for_huge_counts) {
  const uint64_t len = uint64_t{1} << 22;
  std::mt19937_64 rng(5);
  std::vector<BitFingerprint> fps = {random_fp(rng, len, 0.6), random_fp(rng, len, 0.6), random_fp(rng, 100, 0.5)};
  fps.push_back(fps[0]);
  for (float t : {0.1f, 0.6f, 1.0f}) {
    const auto expected = reference_edges(fps, t);
    for (CpuLevel level : runnable_levels()) CHECK(same_edges(tanimoto_edges(refs_to(fps), t, 1, std::nullopt, level), expected));
  }
}

TEST(tanimoto_edges_progress_reaches_pair_count) {
  const auto fps = sparse_fingerprints(100, 6);
  const ProgressMeter bar = linear_progress_bar(100 * 99 / 2, "edges");
  tanimoto_edges(refs_to(fps), 0.5f, 2, bar);
  CHECK_EQ(bar.position(), uint64_t{100 * 99 / 2});
}

// Small fingerprints give few distinct distances, so rows are full of ties; the rows must
// be the first k of a stable sort whatever k, thread count and level.
TEST(tanimoto_nearest_equals_a_stable_full_sort_with_many_ties) {
  std::mt19937_64 rng(9);
  std::vector<BitFingerprint> tiny;
  for (int i = 0; i < 1300; ++i) tiny.push_back(random_fp(rng, 12, 0.3));
  tiny.push_back(BitFingerprint(BitSet(12)));  // without set bits: distance 0 to another empty one
  tiny.push_back(BitFingerprint(BitSet(40)));
  const auto sparse = sparse_fingerprints(1200, 10);
  const auto mixed = mixed_fingerprints(200, 11);
  struct Case {
    const std::vector<BitFingerprint>* refs;
    size_t queries;
  };
  for (const Case c : {Case{&tiny, 40}, Case{&sparse, 30}, Case{&mixed, 50}}) {
    const std::vector<BitFingerprint> queries(c.refs->begin(), c.refs->begin() + c.queries);
    for (uint64_t k : {uint64_t{0}, uint64_t{1}, uint64_t{3}, uint64_t{10}, uint64_t{c.refs->size()},
                       uint64_t{c.refs->size() + 5}}) {
      const auto expected = reference_rows(queries, *c.refs, k);
      for (CpuLevel level : runnable_levels())
        CHECK(same_rows(tanimoto_nearest(refs_to(queries), refs_to(*c.refs), k, 3, std::nullopt, level), expected));
      CHECK(same_rows(exact_nearest_neighbors(std::span<const BitFingerprint>(queries),
                                              std::span<const BitFingerprint>(*c.refs), Tanimoto{}, k, 2, std::nullopt),
                      expected));
    }
  }
}

TEST(tanimoto_nearest_without_pruning_for_huge_counts) {
  const uint64_t len = uint64_t{1} << 24;
  std::mt19937_64 rng(12);
  std::vector<BitFingerprint> fps = {random_fp(rng, len, 0.55), random_fp(rng, 64, 0.5), random_fp(rng, 64, 0.5)};
  fps.push_back(fps[1]);
  fps.push_back(fps[0]);
  const auto expected = reference_rows(fps, fps, 2);
  for (CpuLevel level : runnable_levels()) CHECK(same_rows(tanimoto_nearest(refs_to(fps), refs_to(fps), 2, 1, std::nullopt, level), expected));
}

TEST(tanimoto_nearest_progress_and_empty_sides) {
  const auto fps = sparse_fingerprints(50, 13);
  const ProgressMeter bar = linear_progress_bar(20 * 50, "knn");
  const auto rows = tanimoto_nearest(refs_to(std::span(fps).first(20)), refs_to(fps), 0, 2, bar);
  CHECK_EQ(rows.size(), size_t{20});
  for (const auto& row : rows) CHECK(row.empty());
  CHECK_EQ(bar.position(), uint64_t{20 * 50});
  CHECK(tanimoto_nearest(refs_to(fps), {}, 5, 1, std::nullopt).size() == 50);
  CHECK(tanimoto_nearest({}, refs_to(fps), 5, 1, std::nullopt).empty());
}

TEST(tanimoto_paired_and_call_equal_the_formula) {
  const auto a = mixed_fingerprints(200, 14);
  auto b = a;
  std::shuffle(b.begin(), b.end(), std::mt19937(15));
  for (CpuLevel level : runnable_levels()) {
    std::vector<float> out(a.size());
    tanimoto_paired(a.data(), b.data(), a.size(), out.data(), level);
    for (size_t i = 0; i < a.size(); ++i) CHECK_EQ(f32_bits(out[i]), f32_bits(reference_distance(a[i], b[i])));
  }
  const auto routed = paired_kernel(std::span<const BitFingerprint>(a), std::span<const BitFingerprint>(b), Tanimoto{},
                                    3, std::nullopt);
  for (size_t i = 0; i < a.size(); ++i) {
    CHECK_EQ(f32_bits(routed[i]), f32_bits(reference_distance(a[i], b[i])));
    CHECK_EQ(f32_bits(Tanimoto{}.call(a[i], b[i])), f32_bits(reference_distance(a[i], b[i])));
  }
}

// Long fingerprints on both roads of the searches: many items of 2^17 bits counted on bit
// columns, with set-bit counts that need from 8 to 32 counter levels, and a dozen items of
// 2^21 bits on packed rows, where the columns would be mostly empty. Near copies make
// pairs pass the thresholds.
TEST(tanimoto_searches_on_long_fingerprints_on_both_roads) {
  struct Case {
    uint64_t len;
    size_t items;
    std::vector<double> densities;
    bool on_columns;
  };
  const Case cases[] = {
      {uint64_t{1} << 17, 40, {0.001, 0.05, 0.1, 0.6}, true},
      {uint64_t{1} << 21, 12, {0.0005, 0.002}, false},
  };
  std::mt19937_64 rng(16);
  for (const auto& c : cases) {
    std::vector<BitFingerprint> fps;
    for (size_t i = 0; i < c.items; ++i) {
      if (i % 3 == 2) {  // a near copy of the item before: a few bits moved
        BitSet bits = fps.back().bits();
        for (int moved = 0; moved < 20; ++moved) bits.set(rng() % c.len);
        fps.emplace_back(std::move(bits));
      } else {
        fps.push_back(random_fp(rng, c.len, c.densities[i % c.densities.size()]));
      }
    }
    CHECK_EQ(tanimoto_uses_bit_columns(fps.size(), fps.size(), c.len), c.on_columns);
    for (float t : {0.01f, 0.3f, 0.9f}) {
      const auto expected = reference_edges(fps, t);
      CHECK(!expected.empty());
      for (CpuLevel level : runnable_levels()) CHECK(same_edges(tanimoto_edges(refs_to(fps), t, 2, std::nullopt, level), expected));
    }
    const std::vector<BitFingerprint> queries(fps.begin(), fps.begin() + 6);
    for (uint64_t k : {uint64_t{1}, uint64_t{4}}) {
      const auto expected = reference_rows(queries, fps, k);
      for (CpuLevel level : runnable_levels())
        CHECK(same_rows(tanimoto_nearest(refs_to(queries), refs_to(fps), k, 2, std::nullopt, level), expected));
    }
  }
}

// Rows packed for one query at a time: items of mixed lengths (so padded rows), queries
// longer and shorter than the rows, items picked in any order.
TEST(tanimoto_query_rows_equal_the_formula) {
  const auto items = mixed_fingerprints(300, 16);
  const auto queries = mixed_fingerprints(40, 17);
  const TanimotoBitRows rows = Tanimoto{}.query_rows(items);
  CHECK_EQ(rows.size(), items.size());
  std::mt19937 rng(18);
  for (const BitFingerprint& q : queries) {
    const auto query = rows.query(q);
    for (int pick = 0; pick < 100; ++pick) {
      const uint32_t i = static_cast<uint32_t>(rng() % items.size());
      query.prefetch(i);
      CHECK_EQ(f32_bits(query.distance(i)), f32_bits(reference_distance(q, items[i])));
    }
  }
  // Rows all shorter than the queries, among them an item of no words; a query of no words.
  std::mt19937_64 rng64(19);
  const std::vector<BitFingerprint> short_items{random_fp(rng64, 100, 0.3), BitFingerprint(BitSet(0))};
  const TanimotoBitRows short_rows(short_items);
  for (const BitFingerprint& q : {random_fp(rng64, 4096, 0.5), random_fp(rng64, 100, 0.3), BitFingerprint(BitSet(0))})
    for (uint32_t i = 0; i < short_items.size(); ++i)
      CHECK_EQ(f32_bits(short_rows.query(q).distance(i)), f32_bits(reference_distance(q, short_items[i])));
}

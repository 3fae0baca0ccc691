#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "check.hpp"
#include "hnsw_test_kernels.hpp"
#include "internal_error.hpp"
#include "morva/core/hnsw/state.hpp"
#include "morva/kernels/molecules/tanimoto.hpp"

using namespace morva;
using morva_test::LineKernel;
using morva_test::TableKernel;

namespace {

using TableState = HNSWState<int, TableKernel>;

std::unique_ptr<TableState> table_state(int n, TableKernel kernel, HNSWConfig config = {}) {
  std::vector<int> items(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) items[static_cast<size_t>(i)] = i;
  return std::move(TableState::create(std::move(items), std::move(kernel), config)).value();
}

std::vector<uint32_t> sorted_ids(const MaxHeap& w) {
  std::vector<uint32_t> ids;
  for (const Candidate& c : w.storage()) ids.push_back(c.id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace

TEST(hnsw_layer_counts_for_stated_sizes) {
  const std::pair<uint64_t, uint64_t> cases[] = {{0, 2},      {1, 2},      {2, 3},       {16, 3},        {100, 4},
                                                 {1000, 5},   {10000, 6},  {100000, 7},  {1000000, 7},   {10000000, 8}};
  for (auto [n, layers] : cases) CHECK_EQ(max_layers_for(n, 0.36).value(), layers);
  for (uint64_t n : {1ull, 2ull, 1000ull}) {
    CHECK_EQ(max_layers_for(n, 0.0).value(), 2u);
    CHECK_EQ(max_layers_for(n, -3.0).value(), 2u);
  }
  CHECK_EQ(max_layers_for(0, 0.0).value(), 2u);
  CHECK_EQ(max_layers_for(5, std::nan("")).value(), 2u);
  // The item count alone is never refused below 2^32: 17,000,000 items and more at the
  // default m_l, any count at m_l = 0, and 2^32 - 1 items where each layer halves the one below.
  const std::tuple<uint64_t, double, uint64_t> large[] = {{17000000, 0.36, 8},
                                                         {(1ull << 31) + 1, 0.36, 10},
                                                         {kMaxIndexItems, 0.36, 10},
                                                         {kMaxIndexItems, 0.0, 2},
                                                         {kMaxIndexItems, 1 / std::log(2.0), 34},
                                                         {1000, 8.97, 64}};
  for (auto [n, m_l, layers] : large) CHECK_EQ(max_layers_for(n, m_l).value(), layers);
  // More than 64 layers are refused, naming m_l, before anything is allocated.
  const std::pair<uint64_t, double> refused[] = {{0, -1.0}, {100, 1e300}, {100, 1e9},
                                                  {1000, 9.0}, {2, 1e3},     {kMaxIndexItems, 2.9}};
  for (auto [n, m_l] : refused) {
    auto r = max_layers_for(n, m_l);
    CHECK(!r);
    CHECK(r.error().rfind("m_l = ", 0) == 0 && r.error().find("cannot be used") != std::string::npos);
  }
  CHECK_EQ(max_layers_for(60, 1e6).error(),
           "m_l = 1000000 cannot be used for 60 items: the index graph would need 4094347 layers of 60 neighbour "
           "lists, more than the 64 layers an index can use");
  HNSWConfig huge_m_l;
  huge_m_l.m_l = 1e6;
  auto made = TableState::create(std::vector<int>(60), TableKernel{}, huge_m_l);
  CHECK(!made);
  CHECK_EQ(made.error(), max_layers_for(60, 1e6).error());
  // Item ids are 32-bit.
  for (uint64_t n : {kMaxIndexItems + 1, uint64_t{1} << 33})
    CHECK_EQ(max_layers_for(n, 0.36).error(),
             std::to_string(n) + " items cannot be indexed: an index holds at most 4294967295 items (its item ids "
                                 "are 32-bit)");
}

TEST(hnsw_levels_are_capped_and_follow_m_l) {
  CHECK_EQ(draw_level(0, 0.36, 7), 6u);  // u = 0 takes the smallest normal double
  CHECK_EQ(draw_level(~uint64_t{0}, 0.36, 7), 0u);
  CHECK_EQ(draw_level(0, 0.0, 2), 0u);
  CHECK_EQ(draw_level(12345, std::nan(""), 4), 0u);
  std::mt19937_64 rng(7);
  int high = 0;
  const int draws = 200000;
  for (int i = 0; i < draws; ++i) high += draw_level(rng(), 0.36, 7) >= 1 ? 1 : 0;
  const double p = static_cast<double>(high) / draws;
  CHECK(std::fabs(p - std::exp(-1 / 0.36)) < 0.005);
}

TEST(hnsw_distance_orders_pairs_caches_and_records) {
  TableKernel k;
  k.set(2, 5, 0.3f);
  k.set(1, 2, 0.5f);   // equal to the threshold: not recorded
  k.set(1, 3, kNaN);   // NaN: not recorded
  k.set(0, 4, -0.2f);  // negative: recorded
  auto s = table_state(6, k);
  CHECK_EQ(s->distance(5, 2), 0.3f);
  CHECK_EQ(s->distance(2, 5), 0.3f);
  CHECK_EQ(k.log->calls.size(), 1u);
  CHECK((k.log->calls[0] == std::pair{2, 5}));
  s->distance(1, 2);
  s->distance(3, 1);
  s->distance(4, 0);
  auto edges = s->edges().value();
  std::set<std::tuple<uint32_t, uint32_t, float>> got;
  for (auto& e : edges) got.insert({e.a, e.b, e.distance});
  CHECK((got == std::set<std::tuple<uint32_t, uint32_t, float>>{{2, 5, 0.3f}, {0, 4, -0.2f}}));
  CHECK(internal_error_of([&] { s->distance(6, 0); }).find("index out of range") != std::string::npos);
}

TEST(hnsw_cache_off_calls_the_kernel_every_time_and_records_once) {
  TableKernel k;
  k.set(0, 1, 0.1f);
  HNSWConfig c;
  c.cache_capacity = 0;
  auto s = table_state(3, k, c);
  for (int i = 0; i < 3; ++i) s->distance(1, 0);
  CHECK_EQ(k.log->calls.size(), 3u);
  CHECK_EQ(s->edges()->size(), 1u);
  HNSWConfig off;
  off.keep_all_edges = false;
  auto t = table_state(3, k, off);
  t->distance(0, 1);
  CHECK(!t->edges());
  CHECK(t->index().proximity_edges.empty());
}

TEST(hnsw_shard_counts) {
  const std::pair<uint64_t, uint64_t> cases[] = {{0, 1}, {1, 1}, {3, 4}, {64, 64}, {65, 128}};
  for (auto [s, count] : cases) {
    CHECK_EQ(shard_count(s), count);
    CHECK_EQ(ShardedEdgeSet(s).shard_total(), count);
    CHECK_EQ(ShardedCache(100, s).shard_total(), count);
  }
  CHECK_EQ(ShardedCache(0, 64).shard_total(), 0u);
  ShardedCache small(10, 64);
  CHECK_EQ(small.shard_total(), 64u);
  CHECK_EQ(small.shard_capacity(), 1u);
  CHECK_EQ(ShardedCache(2000000, 64).shard_capacity(), 31250u);
  CHECK(internal_error_of([] { ShardedCache(5, (uint64_t{1} << 63) + 1); }).find("divide by zero") !=
        std::string::npos);
}

TEST(hnsw_cache_shard_is_bounded_and_keeps_recent_values) {
  CacheShard shard(8);
  for (uint64_t key = 0; key < 1000; ++key) shard.insert(key, static_cast<float>(key));
  int held = 0;
  for (uint64_t key = 0; key < 1000; ++key)
    if (auto d = shard.get(key)) {
      CHECK_EQ(*d, static_cast<float>(key));
      ++held;
    }
  CHECK(held > 0 && held <= 8);
  shard.insert(999, 1.5f);
  CHECK(shard.get(999) == std::optional<float>(1.5f));
  CHECK(shard.slots() <= 8);
  // Tiny shards hold what they can; the key that cannot be stored is never found.
  for (uint64_t capacity : {1u, 2u, 5u, 7u}) {
    CacheShard tiny(capacity);
    for (uint64_t key = 0; key < 100; ++key) tiny.insert(key * 7919, 0.25f);
    CHECK(tiny.slots() >= 1 && tiny.slots() <= capacity);
    tiny.insert(~uint64_t{0}, 0.5f);
    CHECK(!tiny.get(~uint64_t{0}));
  }
}

// Look-ups run beside inserts, evictions and table replacements: a hit gives the value
// stored for that key, never a torn or foreign one. Two threads go over a few keys again
// and again (they hit), two over more keys than the shard holds (they evict).
TEST(hnsw_cache_shard_under_concurrent_use_gives_only_stored_values) {
  CacheShard shard(20000);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      const uint32_t keys = t < 2 ? 2000 : 40000;
      for (uint32_t i = 0; i < 100000; ++i) {
        const uint32_t id = (i * 7 + t * 13) % keys;
        const uint64_t key = pair_key(id, id + 1 + t % 2);
        const float value = static_cast<float>(id) + static_cast<float>(t % 2) / 2;
        if (auto d = shard.get(key); d && *d != value) ++wrong;
        shard.insert(key, value);
      }
    });
  for (auto& th : threads) th.join();
  CHECK_EQ(wrong.load(), 0);
  CHECK(shard.slots() <= 20000);
  shard.insert(pair_key(3, 9), 0.75f);
  CHECK(shard.get(pair_key(3, 9)) == std::optional<float>(0.75f));
}

TEST(hnsw_cache_shard_grows_to_what_it_holds_and_loses_nothing_before_full) {
  const uint64_t capacity = 100000;
  CacheShard shard(capacity);
  CHECK_EQ(shard.slots(), 0u);
  CHECK(!shard.get(pair_key(1, 2)));
  const uint32_t n = 3000;
  for (uint32_t i = 0; i < n; ++i) shard.insert(pair_key(i, i + 17), static_cast<float>(i) / 8);
  CHECK(shard.slots() >= n && shard.slots() < capacity / 4);
  for (uint32_t i = 0; i < n; ++i) CHECK(shard.get(pair_key(i, i + 17)) == std::optional<float>(static_cast<float>(i) / 8));
  // Filled far beyond its capacity it stops at it, and keeps the latest value of a key.
  for (uint32_t i = 0; i < 300000; ++i) shard.insert(pair_key(i, i + 1), 1.0f);
  CHECK(shard.slots() <= capacity && shard.slots() > capacity / 2);
  shard.insert(pair_key(5, 6), 0.125f);
  CHECK(shard.get(pair_key(5, 6)) == std::optional<float>(0.125f));
}

TEST(hnsw_search_layer_grows_below_threshold_unless_strict) {
  // Item 5 is searched for; W = {0 at 0.45}; 0's list holds 1..4 at 0.1..0.4, whose lists hold 0.
  for (bool strict : {false, true}) {
    TableKernel k;
    k.set(0, 5, 0.45f);
    for (int i = 1; i <= 4; ++i) k.set(i, 5, 0.1f * static_cast<float>(i));
    auto s = table_state(6, k);
    for (uint32_t i = 1; i <= 4; ++i) s->graph().add_edge(0, 0, i);
    ScratchBuffers scratch = ScratchBuffers::with_capacity(6, 2, 2);
    scratch.nearest_neighbors.push({0, 0.45f});
    s->search_layer([&](uint32_t e) { return s->distance(e, 5); }, 0, 2, strict, 0.5f, scratch);
    if (strict) CHECK((sorted_ids(scratch.nearest_neighbors) == std::vector<uint32_t>{1, 2}));
    else CHECK((sorted_ids(scratch.nearest_neighbors) == std::vector<uint32_t>{0, 1, 2, 3, 4}));
    CHECK(scratch.visited.none() && scratch.candidates.empty() && scratch.neighbors_buffer.empty());
    // Threshold 0: trimming is always in force.
    scratch.nearest_neighbors.clear();
    scratch.nearest_neighbors.push({0, 0.45f});
    s->search_layer([&](uint32_t e) { return s->distance(e, 5); }, 0, 2, false, 0.0f, scratch);
    CHECK((sorted_ids(scratch.nearest_neighbors) == std::vector<uint32_t>{1, 2}));
    // A layer without links leaves W unchanged.
    scratch.nearest_neighbors.clear();
    scratch.nearest_neighbors.push({0, 0.45f});
    s->search_layer([&](uint32_t e) { return s->distance(e, 5); }, 1, 2, strict, 0.5f, scratch);
    CHECK((sorted_ids(scratch.nearest_neighbors) == std::vector<uint32_t>{0}));
  }
}

TEST(hnsw_select_neighbors_heuristic_and_refill) {
  // q = 0; candidates 1, 2, 3 at 0.1, 0.2, 0.3 from q, and 2, 3 nearer to 1 than to q.
  for (bool keep : {false, true}) {
    TableKernel k;
    k.set(0, 1, 0.1f);
    k.set(0, 2, 0.2f);
    k.set(0, 3, 0.3f);
    k.set(1, 2, 0.05f);
    k.set(1, 3, 0.05f);
    HNSWConfig c;
    c.keep_pruned_connections = keep;
    auto s = table_state(4, k, c);
    ScratchBuffers scratch = ScratchBuffers::with_capacity(4, 4, 4);
    const std::vector<uint32_t> ids{3, 1, 2};
    s->select_neighbors(0, 0, 3, ids, scratch);
    if (keep) CHECK((scratch.selected == std::vector<uint32_t>{1, 2, 3}));
    else CHECK((scratch.selected == std::vector<uint32_t>{1}));
    CHECK(scratch.visited.none() && scratch.candidates.empty() && scratch.discarded.empty());
    scratch.selected.clear();
    s->select_neighbors(0, 0, 0, ids, scratch);
    CHECK(scratch.selected.empty());
    s->select_neighbors(0, 0, 3, {}, scratch);
    CHECK(scratch.selected.empty());
  }
}

TEST(hnsw_select_neighbors_extension_never_returns_q) {
  TableKernel k;
  k.fallback = 0.2f;
  HNSWConfig c;
  c.extend_candidates = true;
  auto s = table_state(5, k, c);
  s->graph().add_edge(0, 1, 0);  // q = 0 is in its candidate's list
  s->graph().add_edge(0, 1, 4);
  ScratchBuffers scratch = ScratchBuffers::with_capacity(5, 4, 4);
  const std::vector<uint32_t> ids{1};
  s->select_neighbors(0, 0, 5, ids, scratch);
  CHECK(std::find(scratch.selected.begin(), scratch.selected.end(), 0u) == scratch.selected.end());
  CHECK(std::find(scratch.selected.begin(), scratch.selected.end(), 4u) != scratch.selected.end());
}

TEST(hnsw_select_threshold_neighbors_keeps_everything_within_threshold) {
  // q = 0; items 1..10 at distances below 0.5, all nearer to each other than to q, and item
  // 11 at exactly 0.5.
  TableKernel k;
  k.fallback = 0.01f;
  for (int i = 1; i <= 10; ++i) k.set(0, i, 0.04f * static_cast<float>(i));
  k.set(0, 11, 0.5f);
  auto s = table_state(12, k);
  ScratchBuffers scratch = ScratchBuffers::with_capacity(12, 4, 4);
  std::vector<uint32_t> ids;
  for (uint32_t i = 1; i <= 11; ++i) ids.push_back(i);
  s->select_threshold_neighbors(0, 2, ids, scratch);
  std::vector<uint32_t> got = scratch.selected;
  std::sort(got.begin(), got.end());
  CHECK((got == std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  scratch.selected.clear();
  s->select_neighbors(0, 0, 2, ids, scratch);
  CHECK_EQ(scratch.selected.size(), 2u);
}

TEST(hnsw_build_small_datasets) {
  {  // one item: alone, no distance, entry point at level 0 or 1 of 2 layers
    TableKernel k;
    auto s = table_state(1, k);
    CHECK(s->build(std::nullopt));
    CHECK(s->is_built());
    CHECK(k.log->calls.empty());
    const EntryNode ep = s->entry_point().value();
    CHECK(ep.node == 0 && ep.level <= 1);
    CHECK(s->edges()->empty());
    CHECK_EQ(std::string(s->build(std::nullopt).error()), std::string(kAlreadyBuiltText));
  }
  {  // two items: one kernel evaluation with the cache on
    TableKernel k;
    k.set(0, 1, 0.2f);
    auto s = table_state(2, k);
    CHECK(s->build(std::nullopt));
    CHECK_EQ(k.log->calls.size(), 1u);
    CHECK((k.log->calls[0] == std::pair{0, 1}));
    CHECK_EQ(s->edges()->size(), 1u);
  }
  {  // empty: made with 2 layers; building is an internal error and leaves it unbuilt
    auto s = table_state(0, TableKernel{});
    CHECK_EQ(s->max_layers(), 2u);
    CHECK(internal_error_of([&] { (void)s->build(std::nullopt); }).find("index out of range") != std::string::npos);
    CHECK(!s->is_built());
  }
  {  // m_l 0: every level is 0, the first item stays the entry point
    HNSWConfig c;
    c.m_l = 0;
    c.n_threads = 2;
    auto s = table_state(50, TableKernel{}, c);
    CHECK(s->build(std::nullopt));
    CHECK_EQ(s->entry_point().value().level, uint64_t{0});
    const auto layer1 = s->get_layer(1).value();
    for (auto& list : layer1) CHECK(list.empty());
  }
}

TEST(hnsw_progress_and_get_layer) {
  auto bar = logfacto_progress_bar(40, "Building index");
  auto s = table_state(40, TableKernel{});
  CHECK_EQ(s->get_layer(0).value().size(), 40u);
  CHECK(s->build(bar));
  CHECK_EQ(bar.position(), 40u);
  const uint64_t layers = s->max_layers();
  CHECK_EQ(std::string(s->get_layer(layers).error()), "layer index " + std::to_string(layers) + " out of range: index has " +
                                             std::to_string(layers) + " layers (0.." + std::to_string(layers - 1) +
                                             ")");
}

namespace {

// Build on points of a line with a recording kernel and compare the edge set with the pairs
// the build computed.
void check_edges_equal_computed_pairs(HNSWConfig c) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(0.0f, 100.0f);
  std::vector<float> points(600);
  for (auto& p : points) p = u(rng);
  struct Recording {
    std::shared_ptr<morva_test::CallLog> log = std::make_shared<morva_test::CallLog>();
    std::shared_ptr<std::vector<float>> points;
    float call(const int& a, const int& b) const {
      log->add(a, b);
      return std::fabs((*points)[static_cast<size_t>(a)] - (*points)[static_cast<size_t>(b)]);
    }
  };
  Recording k;
  k.points = std::make_shared<std::vector<float>>(points);
  std::vector<int> items(points.size());
  for (size_t i = 0; i < items.size(); ++i) items[i] = static_cast<int>(i);
  c.proximity_threshold = 2.0f;
  auto s = std::move(HNSWState<int, Recording>::create(items, k, c)).value();
  CHECK(s->build(std::nullopt));
  std::set<std::pair<uint32_t, uint32_t>> computed;
  for (auto [a, b] : k.log->calls) {
    CHECK(a <= b);  // the lower id first
    if (a != b && std::fabs(points[static_cast<size_t>(a)] - points[static_cast<size_t>(b)]) < 2.0f)
      computed.insert({static_cast<uint32_t>(a), static_cast<uint32_t>(b)});
  }
  std::set<std::pair<uint32_t, uint32_t>> recorded;
  const auto edges = s->edges().value();
  for (auto& e : edges) {
    CHECK_EQ(e.distance, std::fabs(points[e.a] - points[e.b]));
    CHECK(recorded.insert({e.a, e.b}).second);  // each pair once
  }
  CHECK(recorded == computed);
  CHECK(recorded.size() > 600);
}

}  // namespace

TEST(hnsw_edges_are_exactly_the_computed_pairs_below_threshold) {
  HNSWConfig cached;
  cached.n_threads = 4;
  check_edges_equal_computed_pairs(cached);
  HNSWConfig uncached = cached;
  uncached.cache_capacity = 0;
  check_edges_equal_computed_pairs(uncached);
  HNSWConfig tiny = cached;
  tiny.cache_capacity = 10;  // constant eviction
  tiny.threshold_based_neighbourhood = true;
  tiny.extend_candidates = true;
  tiny.shuffle = true;
  check_edges_equal_computed_pairs(tiny);
  HNSWConfig simple = cached;
  simple.use_heuristic = false;
  simple.n_threads = 0;
  check_edges_equal_computed_pairs(simple);
}

// A beam search is approximate: it finds the true nearest neighbours only where the graph
// leads it there. Two cases guarantee it. A build on one thread inserts each point with the
// whole graph in view, so the line's path of adjacent points survives every pruning and a
// beam follows it to the nearest point. A search whose beam holds every item visits every
// item reachable from the entry point, which after a build is all of them, whatever a
// parallel build made of the graph (concurrent insertions on a line leave seams that a
// narrow beam may not cross).
TEST(hnsw_search_on_a_line_finds_the_true_neighbours) {
  std::vector<float> points;
  for (int i = 0; i < 500; ++i) points.push_back(static_cast<float>(i));
  const std::vector<float> queries{10.2f, 250.0f, 499.9f};
  const std::vector<std::vector<uint32_t>> nearest{{10, 11, 9}, {250, 249, 251}, {499, 498, 497}};
  struct Case {
    uint64_t build_threads;
    uint64_t ef;
  };
  for (const Case& k : {Case{1, 32}, Case{3, points.size()}}) {
    HNSWConfig c;
    c.n_threads = k.build_threads;
    c.proximity_threshold = 1.5f;
    auto s = std::move(HNSWState<float, LineKernel>::create(points, LineKernel{}, c)).value();
    CHECK_EQ(std::string(s->parallel_search(queries, 3, k.ef, 2, std::nullopt).error()), std::string(kNotBuiltText));
    CHECK(s->build(std::nullopt));
    auto rows = s->parallel_search(queries, 3, k.ef, 2, std::nullopt).value();
    CHECK_EQ(rows.size(), 3u);
    for (size_t q = 0; q < rows.size(); ++q) {
      CHECK_EQ(rows[q].size(), 3u);
      CHECK_EQ(rows[q][0].first, nearest[q][0]);
      // The second and third are a tie for the middle query.
      std::set<uint32_t> got, want(nearest[q].begin(), nearest[q].end());
      for (auto [id, d] : rows[q]) {
        got.insert(id);
        CHECK_EQ(d, std::fabs(queries[q] - points[id]));
      }
      CHECK(got == want);
      for (size_t i = 1; i < rows[q].size(); ++i) CHECK(rows[q][i - 1].second <= rows[q][i].second);
    }
    CHECK_EQ(rows[1][0].second, 0.0f);
    CHECK(s->parallel_search(queries, 0, k.ef, 1, std::nullopt).value()[0].empty());
    CHECK(s->parallel_search({}, 3, k.ef, 1, std::nullopt).value().empty());
  }
  // Unbuilt: no progress.
  HNSWConfig c;
  c.n_threads = 3;
  auto unbuilt = std::move(HNSWState<float, LineKernel>::create(points, LineKernel{}, c)).value();
  auto bar = linear_progress_bar(3, "Searching");
  CHECK(!unbuilt->parallel_search(queries, 3, 32, 1, bar));
  CHECK_EQ(bar.position(), 0u);
}

// The query search reads a finished index in place and takes the distances of an expanded
// item's new neighbours together, through the kernel's rows; its rows must be those of the
// layer search of insertion run with plain kernel calls, down to the order of ties. Also
// on an index whose items were inserted without build(), which it reads through snapshots.
TEST(hnsw_query_search_equals_the_layer_search_with_kernel_calls) {
  // Clusters of near copies, so that many distances lie below the thresholds and tie.
  std::mt19937_64 rng(21);
  std::vector<BitFingerprint> items, queries;
  for (int i = 0; i < 700; ++i) {
    BitSet bits(512);
    if (i >= 20 && rng() % 4 != 0) {
      const BitFingerprint& base = items[rng() % 20];
      for (uint64_t p = 0; p < 512; ++p)
        if (base.bits().test(p) && rng() % 6 != 0) bits.set(p);
    }
    for (int extra = 0; extra < 6; ++extra) bits.set(rng() % 512);
    (i < 600 ? items : queries).emplace_back(std::move(bits));
  }
  struct Case {
    uint64_t k, ef;
    bool strict_ef;
    float threshold;
    bool built;
  };
  for (const Case& c : {Case{10, 16, false, 0.6f, true}, Case{50, 8, false, 0.9f, true}, Case{5, 32, true, 0.9f, true},
                        Case{1, 1, false, 0.0f, true}, Case{20, 12, false, 0.8f, false}}) {
    HNSWConfig config;
    config.m = 4;
    config.m_max = 4;
    config.m_max0 = 8;
    config.m_l = 0.7;  // several layers
    config.ef_construction = 16;
    config.n_threads = 2;
    config.strict_ef = c.strict_ef;
    config.proximity_threshold = c.threshold;
    auto s = std::move(HNSWState<BitFingerprint, Tanimoto>::create(items, Tanimoto{}, config)).value();
    if (c.built) {
      CHECK(s->build(std::nullopt));
    } else {
      random::SeedableGenerator gen(22);
      auto scratch = ScratchBuffers::with_capacity(items.size(), 16, 8);
      for (uint32_t i = 0; i < items.size(); ++i) s->insert_parallel(i, scratch, gen);
    }
    CHECK(s->entry_point()->level >= 1);
    auto found = std::move(s->parallel_search(queries, c.k, c.ef, 3, std::nullopt));
    for (size_t q = 0; q < queries.size(); ++q) {
      auto scratch = ScratchBuffers::with_capacity(items.size(), c.ef, 8);
      const std::vector<Candidate> got = s->search(queries[q], c.k, c.ef, scratch);
      if (c.built) {
        CHECK_EQ(found.value()[q].size(), got.size());
        for (size_t j = 0; j < got.size(); ++j)
          CHECK((found.value()[q][j] == std::pair<uint64_t, float>(got[j].id, got[j].distance)));
      }
      // The same descent through search_layer and Tanimoto::call.
      auto dist = [&](uint32_t e) { return Tanimoto{}.call(queries[q], items[e]); };
      const EntryNode ep = *s->entry_point();
      scratch.nearest_neighbors.push(Candidate{ep.node, dist(ep.node)});
      for (uint64_t layer = ep.level; layer >= 1; --layer)
        s->search_layer(dist, layer, c.ef, false, c.threshold, scratch);
      s->search_layer(dist, 0, c.ef, c.strict_ef, c.threshold, scratch);
      std::vector<Candidate> want;
      while (auto x = scratch.nearest_neighbors.pop()) want.push_back(*x);
      std::reverse(want.begin(), want.end());
      if (c.k < want.size()) want.resize(c.k);
      CHECK_EQ(got.size(), want.size());
      for (size_t j = 0; j < got.size(); ++j) {
        CHECK_EQ(got[j].id, want[j].id);
        CHECK_EQ(std::bit_cast<uint32_t>(got[j].distance), std::bit_cast<uint32_t>(want[j].distance));
      }
    }
  }
}

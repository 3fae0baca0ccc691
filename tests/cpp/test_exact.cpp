/*
 * Tests the exact pairwise routines: exact_edges keeps pairs i<j whose distance falls below a
 * threshold, exact_nearest_neighbors builds sorted per-query rows, and paired_kernel computes
 * distances position by position. Small kernel structs with a const call method supply the
 * distances. AbsDiff gives numeric distance, OrderProbe reveals the argument order, TableKernel
 * fixes every value of a row, and FailingKernel raises an internal error from a worker. Results
 * are compared with plain loops or exact tables across several thread counts, and progress bars
 * must reach the number of distances computed.
 */
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "check.hpp"
#include "internal_error.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/exact/exact_edges.hpp"
#include "morva/core/exact/exact_nearest_neighbors.hpp"
#include "morva/core/exact/paired_kernel.hpp"

using morva::Edge;
using morva::KnnRow;

namespace {

// Items are numbers; the distance is their absolute difference.
struct AbsDiff {
  float call(const float& a, const float& b) const { return std::fabs(a - b); }
};

// Encodes the argument order: the distance of (a, b) is a * 1000 + b.
struct OrderProbe {
  float call(const int& a, const int& b) const { return static_cast<float>(a * 1000 + b); }
};

// Looks the distance up by the second item, so the test controls every value of a row.
struct TableKernel {
  std::vector<float> table;
  // The first item is ignored, and b must be a valid index into table.
  float call(const int& a, const int& b) const { return table[static_cast<size_t>(b)]; }
};

// Fails on one pair, like an alignment the library refuses.
struct FailingKernel {
  int bad;
  float call(const int& a, const int& b) const {
    // The error is raised inside a worker thread, so the tests can check that it reaches the
    // caller.
    if (b == bad) morva::internal_error("kernel failed on item " + std::to_string(b));
    return 0.0f;
  }
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

std::vector<float> random_items(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(0.0f, 10.0f);
  std::vector<float> items(n);
  for (auto& x : items) x = dist(rng);
  return items;
}

// Edges must match in order and weights bit for bit, so -0.0f and 0.0f count as different.
bool same_edges(const std::vector<Edge>& a, const std::vector<Edge>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].src != b[i].src || a[i].dst != b[i].dst ||
        std::bit_cast<uint32_t>(a[i].weight) != std::bit_cast<uint32_t>(b[i].weight))
      return false;
  return true;
}

// Runs exact_edges with AbsDiff and requires success. It uses 2 threads and no progress bar unless
// the caller says otherwise.
std::vector<Edge> edges_of(std::span<const float> items, float threshold, uint64_t threads = 2,
                           const std::optional<morva::ProgressMeter>& bar = std::nullopt) {
  auto r = morva::exact_edges(items, AbsDiff{}, threads, bar, threshold);
  CHECK(r.ok());
  return std::move(r).value();
}

}  // namespace

TEST(exact_edges_matches_plain_loop_for_any_thread_count) {
  auto items = random_items(400, 5);
  std::vector<Edge> expected;
  // The reference result is every pair i<j, in ascending order, whose distance is strictly below
  // 1.5, with the lower index as src.
  for (uint32_t i = 0; i < items.size(); ++i)
    for (uint32_t j = i + 1; j < items.size(); ++j)
      if (std::fabs(items[i] - items[j]) < 1.5f) expected.push_back({i, j, std::fabs(items[i] - items[j])});
  // Makes sure the comparison covers enough pairs to be meaningful.
  CHECK(expected.size() > 1000);
  // A thread count of 0 must give the same edges as any other count.
  for (uint64_t threads : {1, 2, 3, 8, 0}) CHECK(same_edges(edges_of(items, 1.5f, threads), expected));
}

TEST(exact_edges_small_cases_and_thresholds) {
  struct Case {
    std::vector<float> items;
    float threshold;
    std::vector<Edge> edges;
  } cases[] = {
      {{}, 0.5f, {}},
      {{1.0f}, 0.5f, {}},
      {{2.0f, 2.0f, 2.0f}, 0.5f, {{0, 1, 0.0f}, {0, 2, 0.0f}, {1, 2, 0.0f}}},
      // Strictly below: distance 0 is not below 0, and a distance equal to the threshold
      // is dropped.
      {{2.0f, 2.0f, 2.0f}, 0.0f, {}},
      {{0.0f, 0.5f, 1.0f}, 0.5f, {}},
      {{0.0f, 0.5f, 1.0f}, kNaN, {}},
      {{0.0f, 0.5f, 1.0f}, kInf, {{0, 1, 0.5f}, {0, 2, 1.0f}, {1, 2, 0.5f}}},
      // NaN distances are never kept, not even under an infinite threshold.
      {{0.0f, kNaN, 1.0f}, kInf, {{0, 2, 1.0f}}},
  };
  for (const auto& c : cases) CHECK(same_edges(edges_of(c.items, c.threshold), c.edges));
}

TEST(exact_edges_lower_index_is_first_argument) {
  std::vector<int> items = {3, 1, 2};
  auto r = morva::exact_edges(std::span<const int>(items), OrderProbe{}, 2, std::nullopt, kInf);
  CHECK(r.ok());
  // OrderProbe(a, b) is a*1000 + b, so items 3 and 1 give 3001 for pair (0, 1). This shows the
  // item at the lower index is passed first.
  std::vector<Edge> expected = {{0, 1, 3001.0f}, {0, 2, 3002.0f}, {1, 2, 1002.0f}};
  CHECK(same_edges(r.value(), expected));
}

TEST(exact_edges_progress_reaches_pair_count) {
  for (size_t n : {0, 1, 2, 57}) {
    auto items = random_items(n, 1);
    // The pair count n(n-1)/2 is written so that n = 0 gives 0 and does not wrap. For n = 57 that
    // is 57·56/2 = 1596.
    auto bar = morva::linear_progress_bar(n * (n - (n > 0)) / 2, "Computing edges");
    edges_of(items, 1.0f, 3, bar);
    CHECK_EQ(bar.position(), uint64_t(n * (n - (n > 0)) / 2));
  }
}

TEST(exact_edges_refuses_ids_beyond_32_bits) {
  // The limit is inclusive at 2^32, and the error names the count that exceeded it.
  CHECK(morva::check_edge_id_range(0).ok());
  CHECK(morva::check_edge_id_range(uint64_t{1} << 32).ok());
  auto r = morva::check_edge_id_range((uint64_t{1} << 32) + 1);
  CHECK(!r.ok());
  CHECK(r.error().find("4294967297") != std::string::npos);
}

TEST(worker_errors_come_back_to_the_caller) {
  std::vector<int> items = {0, 1, 2, 3, 4, 5, 6, 7};
  // Each routine runs FailingKernel{5} on several threads, and the message built for item 5 must
  // arrive at the calling thread intact.
  auto throws = [](auto&& body) { return internal_error_of(body); };
  const std::string expected = "kernel failed on item 5";
  CHECK_EQ(throws([&] { (void)morva::exact_edges(std::span<const int>(items), FailingKernel{5}, 4, std::nullopt, 1.0f); }),
           expected);
  CHECK_EQ(throws([&] {
             morva::exact_nearest_neighbors(std::span<const int>(items), std::span<const int>(items), FailingKernel{5}, 3, 4,
                                            std::nullopt);
           }),
           expected);
  CHECK_EQ(throws([&] {
             morva::paired_kernel(std::span<const int>(items), std::span<const int>(items), FailingKernel{5}, 4, std::nullopt);
           }),
           expected);
}

TEST(knn_rows_sorted_in_total_order) {
  // Distances of references 0..7 from any query.
  TableKernel kernel{{2.0f, -kNaN, kNaN, -0.0f, 0.0f, kInf, -kInf, -1.0f}};
  std::vector<int> queries = {0, 1}, references = {0, 1, 2, 3, 4, 5, 6, 7};
  auto rows = morva::exact_nearest_neighbors(std::span<const int>(queries), std::span<const int>(references), kernel, 100, 2,
                                             std::nullopt);
  CHECK_EQ(rows.size(), size_t{2});
  // Rows sort in a total float order: -NaN, -inf, -1, -0, +0, 2, +inf, +NaN. That puts references
  // 1, 6, 7, 3, 4, 0, 5, 2 in that order, and k = 100 keeps all 8.
  std::vector<uint64_t> order = {1, 6, 7, 3, 4, 0, 5, 2};
  for (const auto& row : rows) {
    CHECK_EQ(row.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) CHECK_EQ(row[i].first, order[i]);
    // -0.0f sorts before 0.0f, as the sign bits at positions 3 and 4 show.
    CHECK(std::signbit(row[3].second) && !std::signbit(row[4].second));
  }
}

TEST(knn_row_lengths) {
  auto queries = random_items(5, 2), references = random_items(9, 3);
  struct Case {
    size_t q, r;
    uint64_t k;
    size_t row_len;
  } cases[] = {{5, 9, 0, 0}, {5, 9, 3, 3}, {5, 9, 9, 9}, {5, 9, 1000, 9}, {5, 0, 3, 0}, {0, 9, 3, 0}};
  // A k above the reference count returns every reference. k = 0 or an empty side gives empty
  // rows, but there is still one row per query.
  for (const auto& c : cases) {
    auto bar = morva::linear_progress_bar(c.q * c.r, "Computing kNN");
    auto rows = morva::exact_nearest_neighbors(std::span<const float>(queries).first(c.q),
                                               std::span<const float>(references).first(c.r), AbsDiff{}, c.k, 3, bar);
    CHECK_EQ(rows.size(), c.q);
    CHECK_EQ(bar.position(), uint64_t(c.q * c.r));  // every distance is computed, even for k = 0
    for (size_t i = 0; i < rows.size(); ++i) {
      CHECK_EQ(rows[i].size(), c.row_len);
      for (size_t m = 0; m < rows[i].size(); ++m) {
        auto [j, d] = rows[i][m];
        CHECK_EQ(d, std::fabs(queries[i] - references[j]));
        // Each distance is recomputed from its reference index j, and each row must be
        // non-decreasing.
        if (m > 0) CHECK(rows[i][m - 1].second <= d);
      }
    }
  }
}

TEST(knn_query_is_first_argument_and_threads_do_not_matter) {
  std::vector<int> queries = {7, 8, 9}, references = {1, 2, 3, 4};
  std::vector<KnnRow> first;
  for (uint64_t threads : {1, 2, 8}) {
    auto rows = morva::exact_nearest_neighbors(std::span<const int>(queries), std::span<const int>(references),
                                               OrderProbe{}, 2, threads, std::nullopt);
    for (size_t i = 0; i < queries.size(); ++i) {
      CHECK_EQ(rows[i].size(), size_t{2});
      // The two smallest probes are references 0 and 1, so query 7 gives 7001 and 7002. This shows
      // the query is the first argument.
      CHECK(rows[i][0] == (std::pair<uint64_t, float>{0, static_cast<float>(queries[i] * 1000 + 1)}));
      CHECK(rows[i][1] == (std::pair<uint64_t, float>{1, static_cast<float>(queries[i] * 1000 + 2)}));
    }
    if (first.empty()) first = rows;
    // Rows from every thread count must equal the rows from 1 thread.
    CHECK(rows == first);
  }
}

TEST(paired_kernel_is_positional) {
  std::vector<int> a(1000), b(1000);
  // b cycles through 0 to 12, so out[i] must equal a[i]*1000 + b[i] at the same position; for
  // example i = 2 gives b = 1 and 2001.
  for (int i = 0; i < 1000; ++i) a[i] = i, b[i] = (i * 7) % 13;
  for (uint64_t threads : {1, 3, 8}) {
    auto bar = morva::linear_progress_bar(1000, "Computing kernel");
    auto out = morva::paired_kernel(std::span<const int>(a), std::span<const int>(b), OrderProbe{}, threads, bar);
    CHECK_EQ(out.size(), size_t{1000});
    for (int i = 0; i < 1000; ++i) CHECK_EQ(out[i], static_cast<float>(a[i] * 1000 + b[i]));
    CHECK_EQ(bar.position(), uint64_t{1000});
  }
  std::vector<int> none;
  // Empty inputs give an empty result, here without a progress bar.
  CHECK(morva::paired_kernel(std::span<const int>(none), std::span<const int>(none), OrderProbe{}, 2, std::nullopt).empty());
}

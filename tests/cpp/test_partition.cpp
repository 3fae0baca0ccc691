#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "check.hpp"
#include "morva/core/partition.hpp"

using namespace morva;

namespace {

CsrGraph build(uint64_t n, const std::vector<Edge>& edges) {
  return CsrGraph::from_edges(n, edges, INWeightType::Similarity).value();
}

Split split(const std::vector<uint64_t>& clusters, const CsrGraph& g, std::optional<uint64_t> seed, bool filter,
            float ratio) {
  auto r = partition_dataset(clusters, g, seed, filter, ratio);
  CHECK(r.ok());
  return std::move(r).value();
}

std::set<uint64_t> labels_of(const std::vector<uint64_t>& points, const std::vector<uint64_t>& clusters) {
  std::set<uint64_t> out;
  for (uint64_t p : points) out.insert(clusters[p]);
  return out;
}

}  // namespace

TEST(partition_test_id_count_rounds_up_in_single_precision) {
  struct Case {
    float ratio;
    uint64_t ids;
    uint64_t expected;
  };
  const Case cases[] = {
      {0.2f, 5, 1}, {0.2f, 10, 2}, {0.2f, 11, 3}, {0.3f, 10, 3}, {0.2f, 6, 2},
      {0.0f, 7, 0}, {-0.5f, 7, 0}, {NAN, 7, 0},  {1.0f, 7, 7},
  };
  for (const Case& c : cases) CHECK_EQ(test_id_count(c.ratio, c.ids), c.expected);
}

TEST(partition_moves_whole_clusters_and_is_reproducible) {
  // 10 clusters of varying size; no edges needed without filtering.
  std::vector<uint64_t> clusters;
  for (uint64_t c = 0; c < 10; ++c) {
    for (uint64_t k = 0; k <= c % 3; ++k) clusters.push_back(c);
  }
  const CsrGraph g = build(clusters.size(), {});
  for (uint64_t seed : {0ull, 1ull, 42ull, 0xFFFFFFFFFFFFFFFFull}) {
    const Split a = split(clusters, g, seed, false, 0.3f);
    const Split b = split(clusters, g, seed, false, 0.3f);
    CHECK(a.train == b.train && a.test == b.test);
    CHECK(std::is_sorted(a.train.begin(), a.train.end()));
    CHECK_EQ(a.train.size() + a.test.size(), clusters.size());
    const auto test_labels = labels_of(a.test, clusters);
    CHECK_EQ(test_labels.size(), 3u);  // ceil(0.3 * 10) ids, all carried by some point
    for (uint64_t p : a.train) CHECK(!test_labels.count(clusters[p]));
  }
  // Different seeds reach different splits.
  std::set<std::vector<uint64_t>> seen;
  for (uint64_t seed = 0; seed < 20; ++seed) seen.insert(split(clusters, g, seed, false, 0.3f).test);
  CHECK(seen.size() > 5);
}

TEST(partition_single_label_draws_nothing) {
  const std::vector<uint64_t> clusters = {0, 0, 0};
  const CsrGraph g = build(3, {});
  const Split all_test = split(clusters, g, 7, false, 0.01f);
  CHECK(all_test.train.empty());
  CHECK((all_test.test == std::vector<uint64_t>{0, 1, 2}));
  const Split all_train = split(clusters, g, 7, false, 0.0f);
  CHECK((all_train.train == std::vector<uint64_t>{0, 1, 2}));
  CHECK(all_train.test.empty());
}

TEST(partition_post_filtering_drops_training_neighbours_of_test_clusters) {
  // Components {0,1}, {2,3}, {4,5} plus a cross edge 1-2.
  const std::vector<uint64_t> clusters = {0, 0, 1, 1, 2, 2};
  const CsrGraph g = build(6, {{0, 1, 1}, {2, 3, 1}, {4, 5, 1}, {1, 2, 1}});
  for (uint64_t seed = 0; seed < 40; ++seed) {
    const Split plain = split(clusters, g, seed, false, 0.2f);  // one id of three
    const Split filtered = split(clusters, g, seed, true, 0.2f);
    CHECK(plain.test == filtered.test);
    std::vector<uint64_t> expected = plain.train;
    const uint64_t test_label = clusters[plain.test.at(0)];
    if (test_label == 1) std::erase(expected, 1u);  // 1 touches 2
    if (test_label == 0) std::erase(expected, 2u);  // 2 touches 1
    CHECK(filtered.train == expected);
  }
}

TEST(partition_reports_bad_inputs) {
  const CsrGraph g = build(2, {{0, 1, 1}});
  auto empty = partition_dataset({}, g, 1, false, 0.2f);
  CHECK_EQ(empty.error(), std::string("Found no clusters because the vector is empty"));
  // More test ids than ids.
  CHECK(!partition_dataset(std::vector<uint64_t>{0, 1}, g, 1, false, 1.5f).ok());
  // Labels too large to list.
  CHECK(!partition_dataset(std::vector<uint64_t>{UINT64_MAX}, g, 1, false, 0.2f).ok());
  // With filtering, training points must be graph nodes and neighbours must be points.
  const std::vector<uint64_t> three = {0, 1, 2};
  bool saw_bad_point = false;
  for (uint64_t seed = 0; seed < 20; ++seed) {
    auto r = partition_dataset(three, g, seed, true, 0.2f);
    // Point 2 is past the graph; that only matters when it lands in training.
    if (!r.ok()) saw_bad_point = true;
  }
  CHECK(saw_bad_point);
  CHECK(!partition_dataset(std::vector<uint64_t>{0}, g, 1, true, 0.0f).ok());  // neighbour 1 has no label
}

TEST(partition_ratio_one_takes_every_id_even_past_float_precision) {
  // 16777219 ids round up to 16777220 in single precision.
  std::vector<uint64_t> clusters = {16777218};
  const CsrGraph g = build(1, {});
  const Split s = split(clusters, g, 3, false, 1.0f);
  CHECK((s.test == std::vector<uint64_t>{0}));
}

TEST(partition_seeded_splits_are_pinned) {
  // Twenty singleton clusters, a quarter drawn; checked against an independent computation of
  // the seeded stream and the chunked shuffle.
  std::vector<uint64_t> clusters(20);
  for (uint64_t i = 0; i < 20; ++i) clusters[i] = i;
  const CsrGraph g = build(20, {});
  struct Case {
    uint64_t seed;
    std::vector<uint64_t> test;
  };
  const Case cases[] = {
      {0, {3, 6, 7, 14, 16}},
      {1, {0, 13, 14, 15, 16}},
      {42, {1, 2, 13, 16, 17}},
      {UINT64_MAX, {1, 4, 8, 17, 18}},
  };
  for (const Case& c : cases) {
    const Split s = split(clusters, g, c.seed, false, 0.25f);
    CHECK(s.test == c.test);
    CHECK_EQ(s.train.size(), 15u);
  }
}

/*
 * Splits point indices into train and test by whole clusters. Every id from 0 to the largest label
 * is shuffled with a generator seeded from the given seed or the clock. The first n_test shuffled
 * ids become test clusters, and each point goes to test when its label is one of them. With
 * post_filtering, a training point with any graph neighbour in a test cluster is dropped from both
 * lists. Both lists come out ascending because points are visited in index order.
 */
#include "morva/core/partition.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "morva/core/text/concat.hpp"
#include "morva/core/random.hpp"

namespace morva {
namespace {

uint64_t clock_seed() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(since_epoch).count();
  // A clock set before the epoch gives seed 0.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace

uint64_t test_id_count(float test_ratio, uint64_t n_ids) {
  const float wanted = std::ceil(test_ratio * static_cast<float>(n_ids));
  // The negated comparison also catches NaN, which fails every comparison.
  if (!(wanted > 0.0f)) return 0;
  // 2^64 is the smallest float too large for uint64_t, and converting such a value would be
  // undefined.
  if (wanted >= 0x1.0p64f) return UINT64_MAX;
  return static_cast<uint64_t>(wanted);
}

Result<Split> partition_dataset(std::span<const uint64_t> clusters, const CsrGraph& graph,
                                std::optional<uint64_t> seed, bool post_filtering, float test_ratio) {
  random::SeedableGenerator gen(seed ? *seed : clock_seed());
  if (clusters.empty()) return Error{kNoClustersMessage};

  const uint64_t largest = *std::max_element(clusters.begin(), clusters.end());
  if (largest >= kMaxClusterIds) {
    return Error{concat_text("cluster label ", largest, " is too large: labels must be below ", kMaxClusterIds)};
  }
  // Ids absent from clusters still count: labels {0, 5} give 6 ids, so a drawn test id may hold no
  // points.
  const uint32_t n_ids = static_cast<uint32_t>(largest + 1);
  std::vector<uint32_t> ids(n_ids);
  for (uint32_t i = 0; i < n_ids; ++i) ids[i] = i;
  random::shuffle(gen, std::span<uint32_t>(ids));

  uint64_t n_test = test_id_count(test_ratio, n_ids);
  // Worked case: 16777219 ids become 16777220 as a float, so a ratio of 1 asks for one id too
  // many.
  if (n_test > n_ids) {
    // Single precision cannot hold every id count exactly: a ratio of at most 1 that still
    // rounds past the count means every id.
    if (test_ratio <= 1.0f) {
      n_test = n_ids;
    } else {
      return Error{concat_text("test_ratio ", test_ratio, " asks for ", n_test, " cluster ids but there are only ",
                               n_ids)};
    }
  }

  // Flat flags instead of hash sets: the ids are dense and already listed.
  std::vector<uint8_t> is_test(n_ids, 0);
  for (uint64_t k = 0; k < n_test; ++k) is_test[ids[k]] = 1;

  Split split;
  for (uint64_t i = 0; i < clusters.size(); ++i) {
    if (is_test[clusters[i]]) {
      split.test.push_back(i);
      continue;
    }
    if (post_filtering) {
      // The graph's size is checked only with post_filtering and only for points not already sent
      // to test.
      if (i >= graph.n()) {
        return Error{concat_text("point ", i, " is not a node of the graph, which has ", graph.n(), " nodes")};
      }
      bool near_test = false;
      for (const CsrEntry& e : graph.row(i)) {
        if (e.node >= clusters.size()) {
          return Error{concat_text("node ", i, " has neighbour ", e.node, " but there are only ", clusters.size(),
                                   " cluster labels")};
        }
        if (is_test[clusters[e.node]]) {
          near_test = true;
          break;
        }
      }
      // A dropped point is in neither list.
      if (near_test) continue;
    }
    split.train.push_back(i);
  }
  return split;
}

}  // namespace morva

// All-pairs threshold graph: every unordered pair of items is compared once and kept as
// an edge (i, j, d) with i < j when d lies strictly below the threshold.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "morva/core/distance.hpp"
#include "morva/core/edge_store.hpp"
#include "morva/core/item_refs.hpp"
#include "morva/core/progress.hpp"
#include "morva/core/result.hpp"
#include "morva/core/worker_pool.hpp"

namespace morva {

// Edge ids are 32-bit: ids 0 .. 2^32 - 1.
inline constexpr uint64_t kMaxEdgeStoreItems = uint64_t{1} << 32;

inline Status check_edge_id_range(uint64_t item_count) {
  if (item_count > kMaxEdgeStoreItems)
    return Error{"too many items for an edge store: " + std::to_string(item_count) +
                 " given, edge ids are 32-bit so at most 4294967296 items are supported"};
  return success();
}

// The progress total of exact_edges over n items: one step per pair, n(n-1)/2, computed
// without overflowing the intermediate product.
constexpr uint64_t exact_edges_progress_total(uint64_t n) {
  if (n < 2) return 0;
  return n % 2 == 0 ? (n / 2) * (n - 1) : n * ((n - 1) / 2);
}

// A kernel may run the whole search itself on its own item type, read where the items are
// (the bit-form Tanimoto kernel packs the fingerprints and runs blocked loops); its result
// must equal the loop below, edge for edge.
template <class K, class T>
concept AllPairsKernel = requires(const K& kernel, ItemRefs<T> data, float threshold, uint64_t n_threads,
                                  const std::optional<ProgressMeter>& progress) {
  { kernel.all_pairs_below(data, threshold, n_threads, progress) } -> std::same_as<std::vector<Edge>>;
};

// Edges ordered by (i, j) whatever the thread count. The lower index is always the first
// argument of the kernel. The meter, when given, advances by n - 1 - i after row i.
template <class T, class K>
  requires Distance<K, T>
std::vector<Edge> exact_edges_by_rows(std::span<const T> data, const K& kernel, uint64_t n_threads,
                                      const std::optional<ProgressMeter>& progress, float proximity_threshold) {
  const uint64_t n = data.size();
  std::vector<std::vector<Edge>> rows(n);
  with_worker_pool(n_threads, [&] {
    // Rows get shorter as i grows; grain 1 lets the scheduler split the range finely.
    tbb::parallel_for(tbb::blocked_range<uint64_t>(0, n, 1), [&](const tbb::blocked_range<uint64_t>& range) {
      for (uint64_t i = range.begin(); i != range.end(); ++i) {
        std::vector<Edge>& row = rows[i];
        const T& a = data[i];
        for (uint64_t j = i + 1; j < n; ++j) {
          float d = kernel.call(a, data[j]);
          if (d < proximity_threshold)
            row.push_back(Edge{static_cast<uint32_t>(i), static_cast<uint32_t>(j), d});
        }
        if (progress) progress->inc(n - 1 - i);
      }
    });
  });

  return join_edge_rows(rows);
}

template <class T, class K>
  requires Distance<K, T>
Result<std::vector<Edge>> exact_edges(std::span<const T> data, const K& kernel, uint64_t n_threads,
                                      const std::optional<ProgressMeter>& progress, float proximity_threshold) {
  if (auto s = check_edge_id_range(data.size()); !s) return Error{s.error()};
  if constexpr (AllPairsKernel<K, T>)
    return kernel.all_pairs_below(ItemRefs<T>(refs_to(data)), proximity_threshold, n_threads, progress);
  else
    return exact_edges_by_rows(data, kernel, n_threads, progress, proximity_threshold);
}

// The same search over items that stay where their owner keeps them, for kernels that run
// it themselves.
template <class T, class K>
  requires AllPairsKernel<K, T>
Result<std::vector<Edge>> exact_edges(ItemRefs<T> items, const K& kernel, uint64_t n_threads,
                                      const std::optional<ProgressMeter>& progress, float proximity_threshold) {
  if (auto s = check_edge_id_range(items.size()); !s) return Error{s.error()};
  return kernel.all_pairs_below(items, proximity_threshold, n_threads, progress);
}

}  // namespace morva

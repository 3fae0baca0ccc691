// Brute-force k nearest neighbours: every query is compared with every reference.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "morva/core/distance.hpp"
#include "morva/core/item_refs.hpp"
#include "morva/core/knn_row.hpp"
#include "morva/core/progress.hpp"
#include "morva/core/worker_pool.hpp"

namespace morva {

// The progress total of exact_nearest_neighbors: one step per (query, reference) pair.
constexpr uint64_t exact_nearest_neighbors_progress_total(uint64_t queries, uint64_t references) {
  return queries * references;
}

// A kernel may run the whole search itself on its own item type, read where the items are;
// its rows must equal those of the loop below.
template <class K, class T>
concept NearestKernel = requires(const K& kernel, ItemRefs<T> queries, ItemRefs<T> references, uint64_t k,
                                 uint64_t threads, const std::optional<ProgressMeter>& progress) {
  { kernel.nearest(queries, references, k, threads, progress) } -> std::same_as<std::vector<KnnRow>>;
};

// One row per query, in query order. The query is the kernel's first argument and the
// reference its second. Every distance is computed; a bounded selection keeps the k
// first in the order of sort_knn_row (distance, then reference index).
template <class T, class K>
  requires Distance<K, T>
std::vector<KnnRow> exact_nearest_neighbors(std::span<const T> queries, std::span<const T> references,
                                            const K& kernel, uint64_t k, uint64_t threads,
                                            const std::optional<ProgressMeter>& progress) {
  if constexpr (NearestKernel<K, T>) {
    return kernel.nearest(ItemRefs<T>(refs_to(queries)), ItemRefs<T>(refs_to(references)), k, threads, progress);
  } else {
    const size_t q = queries.size(), r = references.size();
    std::vector<KnnRow> rows(q);
    with_worker_pool(threads, [&] {
      tbb::parallel_for(tbb::blocked_range<size_t>(0, q, 1), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t i = range.begin(); i != range.end(); ++i) {
          KnnSelector best(k, r);
          const T& query = queries[i];
          for (size_t j = 0; j < r; ++j) best.offer(static_cast<uint64_t>(j), kernel.call(query, references[j]));
          rows[i] = best.finish();
          if (progress) progress->inc(r);
        }
      });
    });
    return rows;
  }
}

// The same search over items that stay where their owner keeps them, for kernels that run
// it themselves.
template <class T, class K>
  requires NearestKernel<K, T>
std::vector<KnnRow> exact_nearest_neighbors(ItemRefs<T> queries, ItemRefs<T> references,
                                            const K& kernel, uint64_t k, uint64_t threads,
                                            const std::optional<ProgressMeter>& progress) {
  return kernel.nearest(queries, references, k, threads, progress);
}

}  // namespace morva

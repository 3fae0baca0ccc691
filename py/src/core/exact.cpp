// exact_edges and exact_nearest_neighbors: brute-force searches over a dataset, with the
// kernel chosen by a KernelVariant and made from the call's extra arguments.
#include <cstdint>
#include <optional>
#include <span>

#include "binding/module.hpp"
#include "core/dispatch.hpp"
#include "morva/core/exact/exact_edges.hpp"
#include "morva/core/exact/exact_nearest_neighbors.hpp"
#include "morva/core/progress.hpp"
#include "core/py_edge_store.hpp"
#include "enums.hpp"

namespace morva::py {
namespace {

// n(n-1)/2 without overflowing the intermediate product.
uint64_t pair_count(uint64_t n) {
  if (n < 2) return 0;
  return n % 2 == 0 ? (n / 2) * (n - 1) : n * ((n - 1) / 2);
}

const Signature kExactEdges{
    "exact_edges", {"variant", "data", "proximity_threshold", "n_threads", "progress"}, 2, {}, true, true};

PyObject* exact_edges(Args& a) {
  const auto variant = enum_arg<KernelVariant>(a, 0, kernel_variant_enum());
  PyObject* data = a.raw(1);
  const float threshold = a.get<float>(2, 0.5f);
  const uint64_t n_threads = a.get<uint64_t>(3, 0);
  const bool progress = a.get<bool>(4, true);

  const uint64_t n = length_of(data);
  std::optional<ProgressMeter> bar;
  if (progress) bar = linear_progress_bar(pair_count(n), "Computing edges");

  auto edges = instantiate_kernel<std::vector<Edge>>(
      variant, a.extra_args(), a.extra_kwargs(), [&](const auto& kernel, const auto& to_items) {
        const auto items = to_items(data);
        using Item = typename std::decay_t<decltype(items)>::value_type;
        auto result = morva::exact_edges(std::span<const Item>(items), kernel, n_threads, bar, threshold);
        if (!result) throw_error(PyExc_ValueError, result.error());
        return std::move(result).value();
      });
  if (bar) bar->finish();
  return Class<EdgeStore>::wrap(EdgeStore{std::move(edges), n});
}

const Signature kExactNearestNeighbors{
    "exact_nearest_neighbors", {"variant", "queries", "references", "k", "threads", "progress"}, 4, {}, true, true};

PyObject* exact_nearest_neighbors(Args& a) {
  const auto variant = enum_arg<KernelVariant>(a, 0, kernel_variant_enum());
  PyObject* queries = a.raw(1);
  PyObject* references = a.raw(2);
  const uint64_t k = a.get<uint64_t>(3);
  const uint64_t threads = a.get<uint64_t>(4, 0);
  const bool progress = a.get<bool>(5, true);

  const uint64_t q = length_of(queries);
  const uint64_t r = length_of(references);
  std::optional<ProgressMeter> bar;
  if (progress) bar = linear_progress_bar(q * r, "Computing kNN");

  auto rows = instantiate_kernel<std::vector<KnnRow>>(
      variant, a.extra_args(), a.extra_kwargs(), [&](const auto& kernel, const auto& to_items) {
        const auto query_items = to_items(queries);
        const auto reference_items = to_items(references);
        using Item = typename std::decay_t<decltype(query_items)>::value_type;
        return morva::exact_nearest_neighbors(std::span<const Item>(query_items), std::span<const Item>(reference_items),
                                              kernel, k, threads, bar);
      });
  if (bar) bar->finish();
  return to_py(rows);
}

}  // namespace

MORVA_REGISTER_FUNCTION(
    "morva.core", exact_edges, kExactEdges,
    "exact_edges(variant, data, proximity_threshold=0.5, n_threads=0, progress=True, *args, **kwargs)\n--\n\n"
    "Compare every unordered pair of items and keep the pairs closer than a threshold.\n\n"
    "The kernel is the class that `variant` selects, made from the extra positional and keyword\n"
    "arguments; `data` is a sequence of its items. Every pair i < j is measured once, with the\n"
    "lower index as the kernel's first argument, and kept when its distance is strictly below\n"
    "`proximity_threshold`. The work runs on a pool of `n_threads` threads (0: the default pool's\n"
    "size); `progress` shows a progress bar.\n\n"
    "Returns an EdgeStore of (i, j, distance) edges ordered by i then j, whose node count is\n"
    "len(data). The result does not depend on the number of threads.");

MORVA_REGISTER_FUNCTION(
    "morva.core", exact_nearest_neighbors, kExactNearestNeighbors,
    "exact_nearest_neighbors(variant, queries, references, k, threads=0, progress=True, *args, **kwargs)\n--\n\n"
    "Brute-force k nearest neighbours.\n\n"
    "The kernel is the class that `variant` selects, made from the extra positional and keyword\n"
    "arguments. Every query is measured against every reference (the query as the kernel's first\n"
    "argument) and the `k` references at the smallest distances are kept, in ascending order. The\n"
    "work runs on a pool of `threads` threads (0: the default pool's size); `progress` shows a\n"
    "progress bar.\n\n"
    "Returns one list per query, in query order, of (reference index, distance) tuples. References\n"
    "at equal distance come in ascending index order.");

}  // namespace morva::py

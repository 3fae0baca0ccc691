// exact_edges and exact_nearest_neighbors: brute-force searches over a dataset, with the
// kernel chosen by a KernelVariant and made from the call's extra arguments.
#include <cstdint>
#include <span>
#include <type_traits>

#include "binding/module.hpp"
#include "kernels/dispatch.hpp"
#include "morva/core/exact/exact_edges.hpp"
#include "morva/core/exact/exact_nearest_neighbors.hpp"
#include "core/py_edge_store.hpp"
#include "enums.hpp"

namespace morva::py {
namespace {

const Signature kExactEdges{
    "exact_edges",
    {{"variant", kernel_variant_enum},
     {"data", "typing.Any"},
     {"proximity_threshold", "float", 0.5f},
     {"n_threads", "int", 0},
     {"progress", "bool", true},
     Param::args(),
     Param::kwargs()},
    "EdgeStore",
    "Compare every unordered pair of items and keep the pairs closer than a threshold.\n\n"
    "The kernel is the class that `variant` selects, made from the extra positional and keyword\n"
    "arguments; `data` is a sequence of its items. Every pair i < j is measured once, with the\n"
    "lower index as the kernel's first argument, and kept when its distance is strictly below\n"
    "`proximity_threshold`. The work runs on a pool of `n_threads` threads (0: the default pool's\n"
    "size); `progress` shows a progress bar.\n\n"
    "Returns an EdgeStore of (i, j, distance) edges ordered by i then j, whose node count is\n"
    "len(data). The result does not depend on the number of threads."};

// All arguments are converted before len(data) is asked, so a bad argument fails before any length
// query or progress bar exists.
PyObject* exact_edges(Args& a) {
  const auto variant = a.get<KernelVariant>(0);
  PyObject* data = a.raw(1);
  const float threshold = a.get<float>(2);
  const uint64_t n_threads = a.get<uint64_t>(3);
  const bool progress = a.get<bool>(4);

  // The length is taken before the kernel exists. It fixes both the bar's total and the node count
  // of the returned EdgeStore.
  const uint64_t n = length_of(data);
  const auto bar = progress_bar(progress, exact_edges_progress_total(n), "Computing edges");
  // run_kernel calls the generic lambda with each arm's kernel and converter, so the body is
  // compiled once per kernel and item type.
  auto edges = run_kernel<std::vector<Edge>>(variant, a, bar, [&](const auto& kernel, const auto& to_items) {
    using Kernel = std::decay_t<decltype(kernel)>;
    using Item = typename std::decay_t<decltype(to_items)>::Item;
    auto result = [&] {
      // Kernels that satisfy AllPairsKernel for the item type read borrowed views of the Python
      // items in place; other kernels get an owned vector converted item by item.
      if constexpr (AllPairsKernel<Kernel, Item>) {
        const auto items = to_items.borrow(data);  // read where they are
        return morva::exact_edges(items.refs(), kernel, n_threads, bar, threshold);
      } else {
        const auto items = to_items(data);
        return morva::exact_edges(std::span(items), kernel, n_threads, bar, threshold);
      }
    }();
    // A failed search becomes ValueError. The edges are moved out of the result so they are not
    // copied.
    if (!result) throw_error(PyExc_ValueError, result.error());
    return std::move(result).value();
  });
  // The node count is len(data), not the largest endpoint, so items that join no edge still count
  // as nodes.
  return Class<EdgeStore>::wrap(EdgeStore{std::move(edges), n});
}

const Signature kExactNearestNeighbors{
    "exact_nearest_neighbors",
    {{"variant", kernel_variant_enum},
     {"queries", "typing.Any"},
     {"references", "typing.Any"},
     {"k", "int"},
     {"threads", "int", 0},
     {"progress", "bool", true},
     Param::args(),
     Param::kwargs()},
    "builtins.list[builtins.list[tuple[int, float]]]",
    "Brute-force k nearest neighbours.\n\n"
    "The kernel is the class that `variant` selects, made from the extra positional and keyword\n"
    "arguments. Every query is measured against every reference (the query as the kernel's first\n"
    "argument) and the `k` references at the smallest distances are kept, in ascending order. The\n"
    "work runs on a pool of `threads` threads (0: the default pool's size); `progress` shows a\n"
    "progress bar.\n\n"
    "Returns one list per query, in query order, of (reference index, distance) tuples. References\n"
    "at equal distance come in ascending index order."};

PyObject* exact_nearest_neighbors(Args& a) {
  const auto variant = a.get<KernelVariant>(0);
  PyObject* queries = a.raw(1);
  PyObject* references = a.raw(2);
  const uint64_t k = a.get<uint64_t>(3);
  const uint64_t threads = a.get<uint64_t>(4);
  const bool progress = a.get<bool>(5);

  // Both lengths are taken before the bar and kernel are made; the bar's total depends on both.
  const uint64_t q = length_of(queries);
  const uint64_t r = length_of(references);
  const auto bar = progress_bar(progress, exact_nearest_neighbors_progress_total(q, r), "Computing kNN");
  auto rows = run_kernel<std::vector<KnnRow>>(variant, a, bar, [&](const auto& kernel, const auto& to_items) {
    using Kernel = std::decay_t<decltype(kernel)>;
    using Item = typename std::decay_t<decltype(to_items)>::Item;
    // Same split as in exact_edges: NearestKernel kernels read queries and references where they
    // are, and other kernels convert both to owned vectors.
    if constexpr (NearestKernel<Kernel, Item>) {
      const auto query_items = to_items.borrow(queries);  // read where they are
      const auto reference_items = to_items.borrow(references);
      return morva::exact_nearest_neighbors(query_items.refs(), reference_items.refs(), kernel, k, threads, bar);
    } else {
      const auto query_items = to_items(queries);
      const auto reference_items = to_items(references);
      return morva::exact_nearest_neighbors(std::span(query_items), std::span(reference_items), kernel, k, threads,
                                            bar);
    }
  });
  // The rows become one list per query, in query order, of (reference index, distance) tuples.
  return to_py(rows);
}

}  // namespace

// Both functions register under morva.core using their C++ names.
MORVA_REGISTER_FUNCTION("morva.core", exact_edges, kExactEdges);
MORVA_REGISTER_FUNCTION("morva.core", exact_nearest_neighbors, kExactNearestNeighbors);

}  // namespace morva::py

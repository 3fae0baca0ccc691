// Cluster labels and the train/test split: find_components, partition (morva.core) and
// largest_cluster (morva.utils).
#include "binding/module.hpp"
#include "morva/core/graph/connected_components.hpp"
#include "core/csr_graph.hpp"
#include "morva/core/partition.hpp"

namespace morva::py {
namespace {

const Signature kFindComponents{"find_components", {"graph"}, 1};
PyObject* find_components(Args& a) {
  auto graph = a.get<Shared<CsrGraph>>(0);
  return to_py(find_connected_components(*graph));
}

const Signature kLargestCluster{"largest_cluster", {"clusters"}, 1};
PyObject* largest_cluster(Args& a) {
  const auto clusters = a.get<std::vector<uint64_t>>(0);
  return to_py(morva::largest_cluster(clusters));
}

const Signature kPartition{"partition", {"clusters", "graph", "test_ratio", "seed", "post_filtering"}, 2};
PyObject* partition(Args& a) {
  const auto clusters = a.get<std::vector<uint64_t>>(0);
  auto graph = a.get<Shared<CsrGraph>>(1);
  const float test_ratio = a.get<float>(2, 0.2f);
  const auto seed = a.get<std::optional<uint64_t>>(3, std::nullopt);
  const bool post_filtering = a.get<bool>(4, false);
  auto split = partition_dataset(clusters, *graph, seed, post_filtering, test_ratio);
  if (!split) throw_error(PyExc_ValueError, split.error());
  return to_py(std::tuple<std::vector<uint64_t>, std::vector<uint64_t>>(split.value().train, split.value().test));
}

}  // namespace

MORVA_REGISTER_FUNCTION("morva.core", find_components, kFindComponents,
                        "find_components(graph)\n--\n\n"
                        "Connected components of a CsrGraph as one label per node, numbered by first\n"
                        "appearance in node order. Weights play no part; self-loops join nothing.");

MORVA_REGISTER_FUNCTION("morva.core", partition, kPartition,
                        "partition(clusters, graph, test_ratio=0.2, seed=None, post_filtering=False)\n--\n\n"
                        "Split clustered points into (train, test) index lists without dividing a cluster.\n"
                        "ceil(test_ratio * (largest label + 1)) cluster ids are drawn for the test side from\n"
                        "a generator seeded by seed (or the clock). With post_filtering, training points\n"
                        "with a graph neighbour in a test cluster are dropped.");

MORVA_REGISTER_FUNCTION("morva.utils", largest_cluster, kLargestCluster,
                        "largest_cluster(clusters)\n--\n\n"
                        "The most frequent label and its count, as (label, size); (0, 0) when empty.\n"
                        "Among equally large clusters the smallest label is returned.");

}  // namespace morva::py

// Cluster labels and the train/test split: find_components, partition (morva.core) and
// largest_cluster (morva.utils).
#include "binding/module.hpp"
#include "morva/core/graph/connected_components.hpp"
#include "core/csr_graph.hpp"
#include "morva/core/partition.hpp"

namespace morva::py {
namespace {

const Signature kFindComponents{
    "find_components",
    {{"graph", "CsrGraph"}},
    "builtins.list[int]",
    "Connected components of a CsrGraph as one label per node, numbered by first\n"
    "appearance in node order. Weights play no part; self-loops join nothing."};
PyObject* find_components(Args& a) {
  // The argument is taken as a CsrGraph object; the labels are converted to a Python list of ints.
  auto graph = a.get<Shared<CsrGraph>>(0);
  return to_py(find_connected_components(*graph));
}

const Signature kLargestCluster{
    "largest_cluster",
    {{"clusters", "typing.Sequence[int]"}},
    "tuple[int, int]",
    "The most frequent label and its count, as (label, size); (0, 0) when empty.\n"
    "Among equally large clusters the smallest label is returned."};
PyObject* largest_cluster(Args& a) {
  // Labels are copied into a vector of uint64_t before the core counts them.
  const auto clusters = a.get<std::vector<uint64_t>>(0);
  return to_py(morva::largest_cluster(clusters));
}

// The ratio's default is the Python float 0.2, narrowed like a given argument.
const Signature kPartition{
    "partition",
    {{"clusters", "typing.Sequence[int]"},
     {"graph", "CsrGraph"},
     {"test_ratio", "float", 0.2},
     {"seed", "typing.Optional[int]", Param::none},
     {"post_filtering", "bool", false}},
    "tuple[builtins.list[int], builtins.list[int]]",
    "Split clustered points into (train, test) index lists without dividing a cluster.\n"
    "ceil(test_ratio * (largest label + 1)) cluster ids are drawn for the test side from\n"
    "a generator seeded by seed (or the clock). With post_filtering, training points\n"
    "with a graph neighbour in a test cluster are dropped."};
PyObject* partition(Args& a) {
  const auto clusters = a.get<std::vector<uint64_t>>(0);
  auto graph = a.get<Shared<CsrGraph>>(1);
  const float test_ratio = a.get<float>(2);
  const auto seed = a.get<std::optional<uint64_t>>(3);
  const bool post_filtering = a.get<bool>(4);
  // Per the signature's description, labels up to 9 with test_ratio 0.2 send ceil(0.2 * 10) = 2
  // cluster ids to the test side; an empty seed optional leaves the generator to the clock.
  auto split = partition_dataset(clusters, *graph, seed, post_filtering, test_ratio);
  // A failed split becomes ValueError carrying the core's message.
  if (!split) throw_error(PyExc_ValueError, split.error());
  // train and test are copied into a tuple so that to_py yields a (list, list) pair.
  return to_py(std::tuple<std::vector<uint64_t>, std::vector<uint64_t>>(split.value().train, split.value().test));
}

}  // namespace

// The macro uses the C++ function name as the Python name through #fn, so these functions appear
// as find_components, partition and largest_cluster.
MORVA_REGISTER_FUNCTION("morva.core", find_components, kFindComponents);
MORVA_REGISTER_FUNCTION("morva.core", partition, kPartition);
MORVA_REGISTER_FUNCTION("morva.utils", largest_cluster, kLargestCluster);

}  // namespace morva::py

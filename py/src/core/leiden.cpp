/*
 * Exposes Leiden community detection as morva.core.find_communities. The function reads a CsrGraph
 * and four tuning values into LeidenParams and runs the native search. It returns the label list
 * that search produces as a Python list.
 */
#include "morva/core/graph/leiden.hpp"

#include "binding/module.hpp"
#include "core/csr_graph.hpp"
#include "enums.hpp"

namespace morva::py {
namespace {

const Signature kFindCommunities{
    "find_communities",
    {{"graph", "CsrGraph"},
     {"gamma", "float", 1.0f},
     {"beta", "float", 0.01},
     {"n_iterations", "int", 2},
     {"objective", leiden_objective_enum, LeidenObjective::Modularity}},
    "builtins.list[int]",
    "Leiden communities of a CsrGraph: one label per node, numbered 0 .. k-1.\n"
    "gamma is the resolution, beta the randomness of the refinement, n_iterations\n"
    "the number of iterations (0: until an iteration moves no node) and objective a\n"
    "LeidenObjective (default Modularity). Runs are not reproducible."};
// Arguments are read by position in signature order 0 to 4. An omitted argument takes its default
// from kFindCommunities, for example n_iterations 2.
PyObject* find_communities(Args& a) {
  auto graph = a.get<Shared<CsrGraph>>(0);
  LeidenParams params;
  params.gamma = a.get<float>(1);
  params.beta = a.get<double>(2);
  params.n_iterations = a.get<uint64_t>(3);
  params.objective = a.get<LeidenObjective>(4);
  return to_py(morva::find_communities(*graph, params));
}

}  // namespace

MORVA_REGISTER_FUNCTION("morva.core", find_communities, kFindCommunities);

}  // namespace morva::py

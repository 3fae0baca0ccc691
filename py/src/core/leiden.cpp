#include "morva/core/graph/leiden.hpp"

#include "binding/module.hpp"
#include "core/csr_graph.hpp"
#include "enums.hpp"

namespace morva::py {
namespace {

const Signature kFindCommunities{"find_communities", {"graph", "gamma", "beta", "n_iterations", "objective"}, 1};
PyObject* find_communities(Args& a) {
  auto graph = a.get<Shared<CsrGraph>>(0);
  LeidenParams params;
  params.gamma = a.get<float>(1, 1.0f);
  params.beta = a.get<double>(2, 0.01);
  params.n_iterations = a.get<uint64_t>(3, 2);
  params.objective = enum_arg<LeidenObjective>(a, 4, leiden_objective_enum(), LeidenObjective::Modularity);
  return to_py(morva::find_communities(*graph, params));
}

}  // namespace

MORVA_REGISTER_FUNCTION("morva.core", find_communities, kFindCommunities,
                        "find_communities(graph, gamma=1.0, beta=0.01, n_iterations=2, objective=...)\n--\n\n"
                        "Leiden communities of a CsrGraph: one label per node, numbered 0 .. k-1.\n"
                        "gamma is the resolution, beta the randomness of the refinement, n_iterations\n"
                        "the number of iterations (0: until an iteration moves no node) and objective a\n"
                        "LeidenObjective (default Modularity). Runs are not reproducible.");

}  // namespace morva::py

/*
 * Defines two Python enum classes of graph options, INWeightType and LeidenObjective, and
 * registers both in morva.core. Each accessor builds its EnumClass on the first call and returns
 * that same instance from then on, for the registrations and for argument conversion to share.
 */
#include "binding/module.hpp"
#include "morva/core/graph/csr_graph.hpp"
#include "morva/core/graph/leiden.hpp"
#include "enums.hpp"

namespace morva::py {

EnumClass& inweight_type_enum() {
  // Example from the doc: a stored weight w = 3 becomes 1 / (1 + 3) = 0.25 under Distance.
  static EnumClass cls({"morva.core.INWeightType",
                        "How a stored edge weight w becomes a graph weight.\n\n"
                        "Similarity: w. Distance: 1 / (1 + w). SimilarityComplement: 1 - w. Unweighted: 1.",
                        {MORVA_ENUM_MEMBER(INWeightType, Similarity), MORVA_ENUM_MEMBER(INWeightType, Distance),
                         MORVA_ENUM_MEMBER(INWeightType, SimilarityComplement), MORVA_ENUM_MEMBER(INWeightType, Unweighted)}});
  return cls;
}

EnumClass& leiden_objective_enum() {
  static EnumClass cls({"morva.core.LeidenObjective",
                        "Quality function optimised by the Leiden communities.\n\n"
                        "Modularity: node weights are strengths, resolution gamma divided by the total strength.\n"
                        "CPM: constant Potts model, unit node weights, resolution gamma.",
                        {MORVA_ENUM_MEMBER(LeidenObjective, Modularity), MORVA_ENUM_MEMBER(LeidenObjective, CPM)}});
  return cls;
}

MORVA_REGISTER_ENUM("morva.core", "LeidenObjective", leiden_objective_enum());
MORVA_REGISTER_ENUM("morva.core", "INWeightType", inweight_type_enum());

}  // namespace morva::py

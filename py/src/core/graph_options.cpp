#include "binding/module.hpp"
#include "enums.hpp"

namespace morva::py {

EnumClass& inweight_type_enum() {
  static EnumClass cls({"morva.core.INWeightType",
                        "How a stored edge weight w becomes a graph weight.\n\n"
                        "Similarity: w. Distance: 1 / (1 + w). SimilarityComplement: 1 - w. Unweighted: 1.",
                        {{"Similarity", 0}, {"Distance", 1}, {"SimilarityComplement", 2}, {"Unweighted", 3}}});
  return cls;
}

EnumClass& leiden_objective_enum() {
  static EnumClass cls({"morva.core.LeidenObjective",
                        "Quality function optimised by the Leiden communities.\n\n"
                        "Modularity: node weights are strengths, resolution gamma divided by the total strength.\n"
                        "CPM: constant Potts model, unit node weights, resolution gamma.",
                        {{"Modularity", 0}, {"CPM", 1}}});
  return cls;
}

MORVA_REGISTER_ENUM("morva.core", "LeidenObjective", leiden_objective_enum());
MORVA_REGISTER_ENUM("morva.core", "INWeightType", inweight_type_enum());

}  // namespace morva::py

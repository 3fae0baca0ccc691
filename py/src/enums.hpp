// The package's ten enumeration classes. Native code keeps only the member byte; a
// parameter declares its class ({"matrix", scoring_matrix_enum, default}) and reads as
// a.get<E>(i); results become members with enum_to_py(cls, value) (binding/enums.hpp).
#pragma once

#include "binding/enums.hpp"

namespace morva::py {

EnumClass& kernel_variant_enum();           // morva.kernels
EnumClass& scoring_matrix_enum();           // morva.kernels.alignments
EnumClass& datatype_width_enum();           // morva.kernels.alignments
EnumClass& coverage_mode_enum();            // morva.kernels.alignments
EnumClass& vectorization_strategy_enum();   // morva.kernels.alignments
EnumClass& global_identity_mode_enum();     // morva.kernels.alignments
EnumClass& local_identity_mode_enum();      // morva.kernels.alignments
EnumClass& norm_mode_enum();                // morva.kernels.structures
EnumClass& inweight_type_enum();            // morva.core
EnumClass& leiden_objective_enum();         // morva.core

}  // namespace morva::py

/*
 * Exposes NormMode, the choice of which TM-score the structure distance reports, as the Python
 * enum morva.kernels.structures.NormMode; the object is built on the first call of norm_mode_enum
 * and shared by its registration and by the norm_mode default of USAlignKernel.
 */
#include "binding/module.hpp"
#include "morva/kernels/usalign/kernel.hpp"
#include "enums.hpp"

namespace morva::py {

EnumClass& norm_mode_enum() {
  static EnumClass cls({"morva.kernels.structures.NormMode",
                        "How the structure distance normalises the TM-score.\n\n"
                        "Min: 1 minus the smaller of the two TM-scores.\n"
                        "Query: 1 minus the TM-score normalised by the length of the second structure.\n"
                        "Target: 1 minus the TM-score normalised by the length of the first structure.",
                        {MORVA_ENUM_MEMBER(NormMode, Min), MORVA_ENUM_MEMBER(NormMode, Query), MORVA_ENUM_MEMBER(NormMode, Target)}});
  return cls;
}

MORVA_REGISTER_ENUM("morva.kernels.structures", "NormMode", norm_mode_enum());

}  // namespace morva::py

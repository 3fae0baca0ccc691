/*
 * Exposes the native KernelVariant as the Python enum morva.kernels.KernelVariant, with its five
 * members declared through MORVA_ENUM_MEMBER; the object is built on the first call of
 * kernel_variant_enum and registered in morva.kernels for entry points that pick a dispatch arm.
 */
#include "kernels/kernel_variant.hpp"

#include "binding/module.hpp"
#include "enums.hpp"

namespace morva::py {

EnumClass& kernel_variant_enum() {
  static EnumClass cls({"morva.kernels.KernelVariant",
                        "",
                        {MORVA_ENUM_MEMBER(KernelVariant, AlignmentGlobal), MORVA_ENUM_MEMBER(KernelVariant, AlignmentLocal),
                         MORVA_ENUM_MEMBER(KernelVariant, TanimotoBit), MORVA_ENUM_MEMBER(KernelVariant, TanimotoReal),
                         MORVA_ENUM_MEMBER(KernelVariant, Structure)}});
  return cls;
}

MORVA_REGISTER_ENUM("morva.kernels", "KernelVariant", kernel_variant_enum());

}  // namespace morva::py

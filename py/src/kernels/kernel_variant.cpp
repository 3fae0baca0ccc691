#include "binding/module.hpp"
#include "enums.hpp"

namespace morva::py {

EnumClass& kernel_variant_enum() {
  static EnumClass cls({"morva.kernels.KernelVariant",
                        "",
                        {{"AlignmentGlobal", 0}, {"AlignmentLocal", 1}, {"TanimotoBit", 2}, {"TanimotoReal", 3}, {"Structure", 4}}});
  return cls;
}

MORVA_REGISTER_ENUM("morva.kernels", "KernelVariant", kernel_variant_enum());

}  // namespace morva::py

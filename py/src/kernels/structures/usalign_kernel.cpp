// USAlignKernel: the TM-align distance between PdbStructure objects.
#include "kernels/structures/usalign_kernel.hpp"

#include "binding/module.hpp"
#include "enums.hpp"
#include "utils/pdb_structure.hpp"

namespace morva::py {
namespace {

const Signature kNew{"USAlignKernel.__new__",
                     {{"norm_mode", norm_mode_enum, morva::NormMode::Min}, {"fast", "bool", true}}};
const Signature kCall{"USAlignKernel.call",
                      {{"a", "PdbStructure"}, {"b", "PdbStructure"}},
                      "float",
                      "Distance between two PdbStructure objects, aligning a onto b; 0 means\n"
                      "structurally identical. A failed alignment gives 1.0."};

// Starts from a default USAlignKernel and sets only norm_mode and fast, at positions 0 and 1 of
// kNew; any other field keeps its default.
morva::USAlignKernel make(Args& a) {
  morva::USAlignKernel k;
  // The NormMode member is read as its underlying byte.
  k.norm_mode = a.get<uint8_t>(0);
  k.fast = a.get<bool>(1);
  return k;
}

// Argument order matters: a is the first structure and b the second, so under NormMode.Target the
// TM-score is normalised by a's length and under Query by b's.
PyObject* call(const morva::USAlignKernel& k, Args& a) {
  Shared<morva::PdbStructure> first = a.get<Shared<morva::PdbStructure>>(0);
  Shared<morva::PdbStructure> second = a.get<Shared<morva::PdbStructure>>(1);
  return to_py(k.call(*first, *second));
}

void define(ClassBuilder<morva::USAlignKernel>& c) {
  c.name("morva.kernels.structures.USAlignKernel")
      .doc("Structure distance between PdbStructure objects: 1 minus the TM-score of their\n"
           "TM-align alignment, so 0 for identical structures and near 1 for unrelated ones.\n"
           "norm_mode (a NormMode, default NormMode.Min) picks the TM-score; fast selects the\n"
           "faster, slightly less thorough search (always used when both structures have\n"
           "1501 or more residues).");
  c.constructor<&kNew, &make>();
  c.call<&kCall, &call>();
}

}  // namespace
}  // namespace morva::py

// The native kernel itself is the instance's state, which the dispatch's StructureArm copies out
// as it is.
MORVA_DEFINE_CLASS(morva::USAlignKernel, morva::py::define)

namespace morva::py {
MORVA_REGISTER_CLASS("morva.kernels.structures", "USAlignKernel", morva::USAlignKernel);
}  // namespace morva::py

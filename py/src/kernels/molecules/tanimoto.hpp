// The Tanimoto classes of morva.kernels.molecules. Both hold the same stateless native
// kernel; each class needs its own native type.
#pragma once

#include "binding/classes.hpp"
#include "morva/kernels/molecules/tanimoto.hpp"

namespace morva::py {

struct TanimotoBitObject {
  Tanimoto kernel;
};
struct TanimotoRealObject {
  Tanimoto kernel;
};

}  // namespace morva::py

MORVA_DECLARE_CLASS(morva::py::TanimotoBitObject);
MORVA_DECLARE_CLASS(morva::py::TanimotoRealObject);

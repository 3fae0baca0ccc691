// KernelVariant (morva.kernels): which kernel class an entry point makes from its extra
// arguments.
#pragma once

#include <cstdint>

namespace morva::py {

enum class KernelVariant : uint8_t { AlignmentGlobal = 0, AlignmentLocal = 1, TanimotoBit = 2, TanimotoReal = 3, Structure = 4 };

}  // namespace morva::py

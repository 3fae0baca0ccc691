// The USAlignKernel class of morva.kernels.structures, for binding code that takes or
// makes it (the kernel dispatch copies the native kernel out of an instance).
#pragma once

#include "binding/classes.hpp"
#include "morva/kernels/usalign/kernel.hpp"

MORVA_DECLARE_CLASS(morva::USAlignKernel);

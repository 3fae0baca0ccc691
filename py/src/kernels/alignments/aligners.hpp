// The aligner classes of morva.kernels.alignments, for binding code that takes or makes
// them (the kernel dispatch copies the native aligner out of an instance).
#pragma once

#include "binding/classes.hpp"
#include "morva/kernels/alignments/parasail/global.hpp"
#include "morva/kernels/alignments/parasail/local.hpp"

MORVA_DECLARE_CLASS(morva::LocalAligner);
MORVA_DECLARE_CLASS(morva::GlobalAligner);

// The PdbStructure class of morva.utils, and the conversion of one data-list element into
// a structure item for the kernel dispatch.
#pragma once

#include <Python.h>

#include "binding/classes.hpp"
#include "morva/kernels/usalign/pdb_structure.hpp"

MORVA_DECLARE_CLASS(morva::PdbStructure);

namespace morva::py {

// A PdbStructure instance gives a new handle on its loaded record. Anything else, a path
// included, is refused with TypeError "'{}' object is not an instance of 'PdbStructure'";
// files are never read here.
morva::PdbStructure extract_pdb_structure(PyObject* obj);

}  // namespace morva::py

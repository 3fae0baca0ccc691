// The fingerprint classes of morva.utils, and the conversion of one data-list element into
// a fingerprint for the kernel dispatch.
#pragma once

#include <Python.h>

#include "binding/classes.hpp"
// This header shadows the core header of the same name on the module's include path, so
// it reaches the core one by its location (core headers that include
// "utils/fingerprints.hpp" from binding code land here and get it the same way).
#include "morva/utils/fingerprints.hpp"

MORVA_DECLARE_CLASS(morva::BitFingerprint);
MORVA_DECLARE_CLASS(morva::RealFingerprint);

namespace morva::py {

// One element of a data list, tried in order: a BitFingerprint (copied), an object with
// GetNumBits (RDKit bit vector), an object with dtype (NumPy array), a list of booleans.
// Anything else: TypeError "cannot convert to BitFingerprint: expected ExplicitBitVect,
// numpy array, or list of booleans". Errors of the RDKit and NumPy paths pass unchanged.
morva::BitFingerprint extract_bit_fingerprint(PyObject* obj);

// The same with RealFingerprint, GetNonzeroElements (RDKit count vector), dtype, and a list
// of floats; "cannot convert to RealFingerprint: expected UIntSparseIntVect, numpy array,
// or list of floats".
morva::RealFingerprint extract_real_fingerprint(PyObject* obj);

}  // namespace morva::py

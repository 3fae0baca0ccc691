// The five arms of the kernel dispatch: for each KernelVariant, the Python kernel class
// (by the native type behind it), how the native kernel is copied out of an instance, the
// item type, and how one data-list element becomes an item.
#pragma once

#include <Python.h>

#include <string>

#include "binding/convert.hpp"

#include "kernels/alignments/aligners.hpp"
#include "kernels/molecules/tanimoto.hpp"
#include "kernels/structures/usalign_kernel.hpp"
#include "utils/fingerprints.hpp"
#include "utils/pdb_structure.hpp"

namespace morva::py {

// Sequence strings: a str (or subclass) copied as UTF-8.
struct SequenceItems {
  using Item = std::string;
  static std::string item(PyObject* o) { return from_py<std::string>(o); }
};

// Copies share the scoring matrix through its counted handle.
struct GlobalAlignerArm : SequenceItems {
  using PyKernel = morva::GlobalAligner;
  static morva::GlobalAligner kernel(const morva::GlobalAligner& k) { return k; }
};
struct LocalAlignerArm : SequenceItems {
  using PyKernel = morva::LocalAligner;
  static morva::LocalAligner kernel(const morva::LocalAligner& k) { return k; }
};

// The Tanimoto kernel has no settings.
struct TanimotoBitArm {
  using PyKernel = TanimotoBitObject;
  using Item = morva::BitFingerprint;
  static morva::Tanimoto kernel(const TanimotoBitObject&) { return {}; }
  static morva::BitFingerprint item(PyObject* o) { return extract_bit_fingerprint(o); }
};
struct TanimotoRealArm {
  using PyKernel = TanimotoRealObject;
  using Item = morva::RealFingerprint;
  static morva::Tanimoto kernel(const TanimotoRealObject&) { return {}; }
  static morva::RealFingerprint item(PyObject* o) { return extract_real_fingerprint(o); }
};

// Structures: PdbStructure instances only, each item a new handle on the loaded record.
struct StructureArm {
  using PyKernel = morva::USAlignKernel;
  using Item = morva::PdbStructure;
  static morva::USAlignKernel kernel(const morva::USAlignKernel& k) { return k; }
  static morva::PdbStructure item(PyObject* o) { return extract_pdb_structure(o); }
};

}  // namespace morva::py

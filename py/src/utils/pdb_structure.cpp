// PdbStructure: a protein structure loaded once from a PDB file.
#include "utils/pdb_structure.hpp"

#include "binding/module.hpp"

namespace morva::py {
namespace {

// One positional str argument, path, which make reads at index 0.
const Signature kNew{"PdbStructure.__new__", {{"path", "str"}}};

// Loads the file through the core loader, and a failed load raises RuntimeError with the loader's
// message instead of returning.
morva::PdbStructure make(Args& a) {
  const std::string path = a.get<std::string>(0);
  auto loaded = morva::PdbStructure::load(path);
  if (!loaded) throw_error(PyExc_RuntimeError, loaded.error());
  // Moves the structure out of the result rather than copying it.
  return std::move(loaded).value();
}

void define(ClassBuilder<morva::PdbStructure>& c) {
  c.name("morva.utils.PdbStructure")
      .doc("A protein structure: the C-alpha trace of the first chain of a PDB file, parsed once.\n"
           "Files ending in .gz or .bz2 are decompressed, and \"-\" reads standard input.\n"
           "Copies are cheap: they share the loaded structure.\n\n"
           "Raises RuntimeError when the file cannot be read or its first chain has fewer\n"
           "than 3 C-alpha atoms.");
  // make is installed as __new__ with the kNew signature.
  c.constructor<&kNew, &make>();
}

}  // namespace

morva::PdbStructure extract_pdb_structure(PyObject* obj) {
  // Only PdbStructure instances pass; the result is a copy of the held value, which per the class
  // doc shares the loaded structure.
  if (!Class<morva::PdbStructure>::is_instance(obj)) throw_not_instance(obj, Class<morva::PdbStructure>::name());
  return *Shared<morva::PdbStructure>(obj);
}

}  // namespace morva::py

// Defines the class body with define, then registers it as PdbStructure in morva.utils.
MORVA_DEFINE_CLASS(morva::PdbStructure, morva::py::define)

namespace morva::py {
MORVA_REGISTER_CLASS("morva.utils", "PdbStructure", morva::PdbStructure);
}  // namespace morva::py

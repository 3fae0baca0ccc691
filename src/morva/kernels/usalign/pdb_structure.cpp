/*
 * Loads a structure file through the wrapper's loader and wraps the record in a shared handle, or
 * returns an error with the loader's detail.
 */
#include "morva/kernels/usalign/pdb_structure.hpp"

#include "morva/core/io/byte_source.hpp"

namespace morva {

Result<PdbStructure> PdbStructure::load(const std::string& path) {
  // c_str() would cut the path at the NUL, so the loader would open a different file.
  if (path_has_nul(path)) return Error{"path contains null byte: " + path};
  ::PdbStructure* record = usalign_load_pdb(path.c_str());
  if (record == nullptr) {
    const std::string detail = usalign_load_error();
    return Error{"failed to load PDB: " + path + (detail.empty() ? "" : " (" + detail + ")")};
  }
  return PdbStructure(std::make_shared<const PdbStructureInner>(record));
}

}  // namespace morva

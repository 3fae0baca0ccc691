/*
 * Maps a BundledMatrix number to the library's matrix name, then resolves that name through the
 * runtime-loaded library into a shared handle. Identity is the only choice that is created rather
 * than looked up. For that reason its handle frees the matrix when the last copy goes, while every
 * built-in matrix gets a no-op deleter.
 */
#include "morva/kernels/alignments/parasail/matrix.hpp"

#include "morva/core/errors.hpp"
#include "morva/kernels/alignments/parasail/library.hpp"

namespace morva {

std::string BundledMatrix::to_parasail_name() const {
  static const char* const kNamed[] = {
      "identity", "dnafull",  "nuc44",    "blosum30", "blosum35", "blosum40", "blosum45",
      "blosum50", "blosum55", "blosum60", "blosum62", "blosum65", "blosum70", "blosum75",
      "blosum80", "blosum85", "blosum90", "blosum95", "blosum100"};
  constexpr uint8_t kNamedCount = sizeof(kNamed) / sizeof(kNamed[0]);
  // Checked before any indexing, so a number of kCount or more never reaches kNamed.
  require(value < kCount, "scoring matrix number out of range");
  // The 19 named entries cover 0..18. Values 19..68 become pam names: 19 gives 10*(19-18)=pam10,
  // and 68 gives pam500, making 50 pam choices in all.
  if (value < kNamedCount) return kNamed[value];
  // pam10 .. pam500 in steps of 10
  return "pam" + std::to_string(10 * (value - (kNamedCount - 1)));
}

MatrixHandle resolve_matrix(BundledMatrix choice) {
  const ParasailLibrary& lib = parasail_library();
  if (choice.value == BundledMatrix::kIdentity) {
    parasail_matrix_t* created = lib.matrix_create("ACGTA", 1, -1);
    require(created != nullptr, "failed to create the identity scoring matrix");
    // The deleter captures the library's free function and casts away const, because the handle
    // only exposes a const matrix.
    return MatrixHandle(created, [release = lib.matrix_free](const parasail_matrix_t* m) {
      release(const_cast<parasail_matrix_t*>(m));
    });
  }
  const std::string name = choice.to_parasail_name();
  const parasail_matrix_t* builtin = lib.matrix_lookup(name.c_str());
  // The message carries the name that was looked up.
  if (builtin == nullptr) internal_error("Invalid matrix name: Matrix(FailedLookup(\"" + name + "\"))");
  // Built-in matrices belong to the library: the handle only counts, it never frees.
  return MatrixHandle(builtin, [](const parasail_matrix_t*) {});
}

}  // namespace morva

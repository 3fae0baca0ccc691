// Option enumerations of the sequence aligners; each member takes its value from the
// aligner's own enumeration (or matrix numbering).
#include <string>
#include <vector>

#include "binding/module.hpp"
#include "morva/kernels/alignments/parasail/global.hpp"
#include "morva/kernels/alignments/parasail/local.hpp"
#include "enums.hpp"

namespace morva::py {
namespace {

// One member per bundled matrix, named after the library's matrix with a capital first
// letter ("blosum62" -> Blosum62).
std::vector<EnumMember> scoring_matrix_members() {
  // The members keep c_str() pointers into these strings, so the strings must outlive the enum.
  // Reserving kCount first keeps push_back from reallocating the vector and moving the strings
  // under those pointers.
  static std::vector<std::string> names;  // kept for the process
  names.reserve(BundledMatrix::kCount);
  std::vector<EnumMember> members;
  // Each matrix's number, 0 to kCount-1, is also its member value.
  for (uint8_t value = 0; value < BundledMatrix::kCount; ++value) {
    std::string name = BundledMatrix{value}.to_parasail_name();
    // Shifts the first character from lowercase to uppercase, for example "blosum62" to
    // "Blosum62". The first character must be a lowercase ASCII letter for this to give a capital.
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    names.push_back(std::move(name));
    members.push_back({names.back().c_str(), value});
  }
  return members;
}

}  // namespace

// A function-local static is built once, on the first call, and every later call returns the same
// object. So parameter declarations and the module registration share one class.
EnumClass& scoring_matrix_enum() {
  static EnumClass cls({"morva.kernels.alignments.ScoringMatrix", "", scoring_matrix_members()});
  return cls;
}

// The order of the member list sets the Python declaration order. A DatatypeWidth value with no
// MORVA_ENUM_MEMBER entry here has no Python member to name it.
EnumClass& datatype_width_enum() {
  static EnumClass cls({"morva.kernels.alignments.DatatypeWidth",
                        "Integer precision of the score accumulation in the vector lanes.\n\n"
                        "Short: 8-bit lanes. Half: 16-bit lanes. Full: 32-bit lanes. Long: 64-bit lanes.\n"
                        "Sat: start with 8-bit lanes and align again with wider lanes when a score saturates.",
                        {MORVA_ENUM_MEMBER(DatatypeWidth, Short), MORVA_ENUM_MEMBER(DatatypeWidth, Half),
                         MORVA_ENUM_MEMBER(DatatypeWidth, Full), MORVA_ENUM_MEMBER(DatatypeWidth, Long),
                         MORVA_ENUM_MEMBER(DatatypeWidth, Sat)}});
  return cls;
}

EnumClass& coverage_mode_enum() {
  static EnumClass cls({"morva.kernels.alignments.CoverageMode",
                        "Which sequence lengths the coverage filter of the local aligner uses.\n\n"
                        "BothQueryTarget: the alignment must cover min_coverage of both sequences.\n"
                        "Target: of the target (reference) sequence.\n"
                        "Query: of the query sequence.\n"
                        "LengthRatio: the shorter length divided by the longer must reach min_coverage.\n"
                        "ShorterSeq: the alignment must cover min_coverage of the shorter sequence.",
                        {MORVA_ENUM_MEMBER(CoverageMode, BothQueryTarget), MORVA_ENUM_MEMBER(CoverageMode, Target),
                         MORVA_ENUM_MEMBER(CoverageMode, Query), MORVA_ENUM_MEMBER(CoverageMode, LengthRatio),
                         MORVA_ENUM_MEMBER(CoverageMode, ShorterSeq)}});
  return cls;
}

// The docstring names the strategies. Each value comes from VectorizationStrategy itself, not from
// its position in the list.
EnumClass& vectorization_strategy_enum() {
  static EnumClass cls({"morva.kernels.alignments.VectorizationStrategy",
                        "Vector layout of the dynamic programming.\n\n"
                        "Striped: striped query profile (Farrar).\n"
                        "Scan: prefix-scan over columns.\n"
                        "Diag: anti-diagonal wavefront.",
                        {MORVA_ENUM_MEMBER(VectorizationStrategy, Striped), MORVA_ENUM_MEMBER(VectorizationStrategy, Scan),
                         MORVA_ENUM_MEMBER(VectorizationStrategy, Diag)}});
  return cls;
}

EnumClass& global_identity_mode_enum() {
  static EnumClass cls({"morva.kernels.alignments.GlobalIdentityMode",
                        "Denominator of the identity of a global alignment.\n\n"
                        "AlignmentLength: the alignment length.\n"
                        "MaxSeqLength: the length of the longer sequence.\n"
                        "MinSeqLength: the length of the shorter sequence.\n"
                        "MaxLength: the largest of the alignment length and both sequence lengths.",
                        {MORVA_ENUM_MEMBER(GlobalIdentityMode, AlignmentLength), MORVA_ENUM_MEMBER(GlobalIdentityMode, MaxSeqLength),
                         MORVA_ENUM_MEMBER(GlobalIdentityMode, MinSeqLength), MORVA_ENUM_MEMBER(GlobalIdentityMode, MaxLength)}});
  return cls;
}

// The local aligner offers only two of the global aligner's four denominators. Their values come
// from LocalIdentityMode, so they need not match GlobalIdentityMode's.
EnumClass& local_identity_mode_enum() {
  static EnumClass cls({"morva.kernels.alignments.LocalIdentityMode",
                        "Denominator of the identity of a local alignment.\n\n"
                        "AlignmentLength: the alignment length.\n"
                        "MinSeqLength: the length of the shorter sequence.",
                        {MORVA_ENUM_MEMBER(LocalIdentityMode, AlignmentLength), MORVA_ENUM_MEMBER(LocalIdentityMode, MinSeqLength)}});
  return cls;
}

// Each registration calls the accessor. The class is therefore built on first use, whatever the
// order of these lines.
MORVA_REGISTER_ENUM("morva.kernels.alignments", "ScoringMatrix", scoring_matrix_enum());
MORVA_REGISTER_ENUM("morva.kernels.alignments", "GlobalIdentityMode", global_identity_mode_enum());
MORVA_REGISTER_ENUM("morva.kernels.alignments", "VectorizationStrategy", vectorization_strategy_enum());
MORVA_REGISTER_ENUM("morva.kernels.alignments", "DatatypeWidth", datatype_width_enum());
MORVA_REGISTER_ENUM("morva.kernels.alignments", "CoverageMode", coverage_mode_enum());
MORVA_REGISTER_ENUM("morva.kernels.alignments", "LocalIdentityMode", local_identity_mode_enum());

}  // namespace morva::py

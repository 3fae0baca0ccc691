// Option enumerations of the sequence aligners; each value is the byte the aligner builder
// receives for that option.
#include <string>
#include <vector>

#include "binding/module.hpp"
#include "enums.hpp"

namespace morva::py {
namespace {

// Builds the ScoringMatrix members: nineteen named matrices with bytes 0 to 18, then fifty PAM
// matrices continuing from 19.
std::vector<EnumMember> scoring_matrix_members() {
  // The members hold c_str() pointers into these strings, so the strings are static and outlive
  // both the returned vector and the enum built from it.
  static std::vector<std::string> pam_names;  // "Pam10" .. "Pam500", kept for the process
  std::vector<EnumMember> members = {
      {"Identity", 0},   {"Dnafull", 1},   {"Nuc44", 2},     {"Blosum30", 3},  {"Blosum35", 4},
      {"Blosum40", 5},   {"Blosum45", 6},  {"Blosum50", 7},  {"Blosum55", 8},  {"Blosum60", 9},
      {"Blosum62", 10},  {"Blosum65", 11}, {"Blosum70", 12}, {"Blosum75", 13}, {"Blosum80", 14},
      {"Blosum85", 15},  {"Blosum90", 16}, {"Blosum95", 17}, {"Blosum100", 18}};
  // 50 is the count of 10, 20, ..., 500.
  pam_names.reserve(50);
  for (int n = 10; n <= 500; n += 10) pam_names.push_back("Pam" + std::to_string(n));
  // Pointers are taken only in this second loop, after the last push_back, so no growth of
  // pam_names can move a string already handed out; byte 19 + i gives Pam10 19, Pam250 43 and
  // Pam500 68.
  for (size_t i = 0; i < pam_names.size(); ++i)
    members.push_back({pam_names[i].c_str(), static_cast<uint8_t>(19 + i)});
  return members;
}

}  // namespace

EnumClass& scoring_matrix_enum() {
  // A function-local static: built on the first call, after which the same object is returned to
  // the registration below and to each Signature that names this function.
  static EnumClass cls({"morva.kernels.alignments.ScoringMatrix", "", scoring_matrix_members()});
  return cls;
}

EnumClass& datatype_width_enum() {
  // Short through Long carry their lane width in bits as the byte; Sat takes 65, the next value
  // after Long.
  static EnumClass cls({"morva.kernels.alignments.DatatypeWidth",
                        "Integer precision of the score accumulation in the vector lanes.\n\n"
                        "Short: 8-bit lanes. Half: 16-bit lanes. Full: 32-bit lanes. Long: 64-bit lanes.\n"
                        "Sat: start with 8-bit lanes and align again with wider lanes when a score saturates.",
                        {{"Short", 8}, {"Half", 16}, {"Full", 32}, {"Long", 64}, {"Sat", 65}}});
  return cls;
}

EnumClass& coverage_mode_enum() {
  // Bytes 0 to 4 follow the docstring order; this is the cov_mode byte the local aligner's builder
  // receives.
  static EnumClass cls({"morva.kernels.alignments.CoverageMode",
                        "Which sequence lengths the coverage filter of the local aligner uses.\n\n"
                        "BothQueryTarget: the alignment must cover min_coverage of both sequences.\n"
                        "Target: of the target (reference) sequence.\n"
                        "Query: of the query sequence.\n"
                        "LengthRatio: the shorter length divided by the longer must reach min_coverage.\n"
                        "ShorterSeq: the alignment must cover min_coverage of the shorter sequence.",
                        {{"BothQueryTarget", 0}, {"Target", 1}, {"Query", 2}, {"LengthRatio", 3}, {"ShorterSeq", 4}}});
  return cls;
}

// Striped is 0, Scan 1, Diag 2; LocalAligner defaults to Striped and GlobalAligner to Scan.
EnumClass& vectorization_strategy_enum() {
  static EnumClass cls({"morva.kernels.alignments.VectorizationStrategy",
                        "Vector layout of the dynamic programming.\n\n"
                        "Striped: striped query profile (Farrar).\n"
                        "Scan: prefix-scan over columns.\n"
                        "Diag: anti-diagonal wavefront.",
                        {{"Striped", 0}, {"Scan", 1}, {"Diag", 2}}});
  return cls;
}

// Four denominators with bytes 0 to 3; MaxLength, the default of GlobalAligner, is 3.
EnumClass& global_identity_mode_enum() {
  static EnumClass cls({"morva.kernels.alignments.GlobalIdentityMode",
                        "Denominator of the identity of a global alignment.\n\n"
                        "AlignmentLength: the alignment length.\n"
                        "MaxSeqLength: the length of the longer sequence.\n"
                        "MinSeqLength: the length of the shorter sequence.\n"
                        "MaxLength: the largest of the alignment length and both sequence lengths.",
                        {{"AlignmentLength", 0}, {"MaxSeqLength", 1}, {"MinSeqLength", 2}, {"MaxLength", 3}}});
  return cls;
}

// MinSeqLength is 1 here but 2 in GlobalIdentityMode, so the bytes of the two identity enums are
// not interchangeable.
EnumClass& local_identity_mode_enum() {
  static EnumClass cls({"morva.kernels.alignments.LocalIdentityMode",
                        "Denominator of the identity of a local alignment.\n\n"
                        "AlignmentLength: the alignment length.\n"
                        "MinSeqLength: the length of the shorter sequence.",
                        {{"AlignmentLength", 0}, {"MinSeqLength", 1}}});
  return cls;
}

// Registers each enum under morva.kernels.alignments by its short name; calling the enum function
// builds its static object on first use.
MORVA_REGISTER_ENUM("morva.kernels.alignments", "ScoringMatrix", scoring_matrix_enum());
MORVA_REGISTER_ENUM("morva.kernels.alignments", "GlobalIdentityMode", global_identity_mode_enum());
MORVA_REGISTER_ENUM("morva.kernels.alignments", "VectorizationStrategy", vectorization_strategy_enum());
MORVA_REGISTER_ENUM("morva.kernels.alignments", "DatatypeWidth", datatype_width_enum());
MORVA_REGISTER_ENUM("morva.kernels.alignments", "CoverageMode", coverage_mode_enum());
MORVA_REGISTER_ENUM("morva.kernels.alignments", "LocalIdentityMode", local_identity_mode_enum());

}  // namespace morva::py

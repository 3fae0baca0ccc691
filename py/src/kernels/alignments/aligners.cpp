// LocalAligner and GlobalAligner: Python objects that each hold one built native aligner.
#include "kernels/alignments/aligners.hpp"

#include "binding/module.hpp"
#include "enums.hpp"

namespace morva::py {
namespace {

// An option that the loaded alignment library computes wrongly is the caller's choice to
// change, not an internal fault: ValueError.
template <class Builder>
auto build_or_value_error(const Builder& builder) {
  // Only UnsupportedAlignerOption is translated: its message becomes a Python ValueError, and any
  // other exception thrown by build() propagates unchanged.
  try {
    return builder.build();
  } catch (const UnsupportedAlignerOption& e) {
    throw_error(PyExc_ValueError, e.what());
  }
}

// ---- LocalAligner ----------------------------------------------------------------------

const Signature kLocalNew{"LocalAligner.__new__",
                          {{"gap_open", "int", 11},
                           {"gap_extend", "int", 1},
                           {"min_coverage", "float", 0.8f},
                           {"cov_mode", coverage_mode_enum, CoverageMode::BothQueryTarget},
                           {"matrix", scoring_matrix_enum, BundledMatrix::kBlosum62},
                           {"identity_mode", local_identity_mode_enum, LocalIdentityMode::AlignmentLength},
                           {"vectorization", vectorization_strategy_enum, VectorizationStrategy::Striped},
                           {"width", datatype_width_enum, DatatypeWidth::Sat}}};

// Reads arguments by position, so indices 0 to 7 must follow the order of kLocalNew's parameter
// list; reordering one without the other would feed, say, gap_extend into min_coverage.
LocalAligner make_local(Args& a) {
  // Every argument is converted before any native check runs.
  const auto gap_open = a.get<int32_t>(0);
  const auto gap_extend = a.get<int32_t>(1);
  const auto min_coverage = a.get<float>(2);
  const auto cov_mode = a.get<CoverageMode>(3);
  // The ScoringMatrix member arrives as its byte value from options.cpp, e.g. Blosum62 as 10 and
  // Pam250 as 43, and is wrapped in braces for the builder's matrix setter.
  const auto matrix = a.get<uint8_t>(4);
  const auto identity_mode = a.get<LocalIdentityMode>(5);
  const auto vectorization = a.get<VectorizationStrategy>(6);
  const auto width = a.get<DatatypeWidth>(7);
  // The setters chain on a temporary and the finished builder is held const, which is all
  // build_or_value_error needs for its const build() call.
  const auto builder = LocalAlignerBuilder()
      .gap_open(gap_open)
      .gap_extend(gap_extend)
      .min_coverage(min_coverage)
      .cov_mode(cov_mode)
      .matrix({matrix})
      .identity_mode(identity_mode)
      .vectorization(vectorization)
      .width(width);
  // A rejected option combination surfaces as ValueError from the constructor, so the constructor
  // raises instead of returning an instance.
  return build_or_value_error(builder);
}

// Both aligner classes take ref_sample then query, which aligner_call reads at positions 0 and 1.
const Signature kLocalCall{"LocalAligner.call",
                           {{"ref_sample", "str"}, {"query", "str"}},
                           "float",
                           "Distance between two sequences.\n\n"
                           "Args:\n"
                           "    ref_sample: the target (reference) sequence.\n"
                           "    query: the query sequence.\n\n"
                           "Returns:\n"
                           "    float: 1 - identity, or 1.0 when the coverage filter fails."};

// `ref_sample` is the alignment's target, `query` its query.
template <class Aligner>
PyObject* aligner_call(const Aligner& k, Args& a) {
  // Each string is taken by value before the native call, which receives the target first and the
  // query second, matching the order of the Python arguments.
  const auto ref_sample = a.get<std::string>(0);
  const auto query = a.get<std::string>(1);
  // The native distance goes through to_py into the Python float that the signature declares.
  return to_py(k.call(ref_sample, query));
}

void define_local(ClassBuilder<LocalAligner>& c) {
  // Tracing the example: with cov_mode=Query the 7-residue local alignment covers all 7 query
  // residues and identity 7/7 gives 0.0; under the default BothQueryTarget it would cover only 7
  // of 11 target residues, 0.64 < 0.8, and the distance would be 1.0.
  c.name("morva.kernels.alignments.LocalAligner")
      .doc("Smith-Waterman local alignment distance between protein sequences.\n\n"
           "The distance is 1 - identity of the local alignment, or exactly 1.0 when the\n"
           "alignment covers less than `min_coverage` of the sequences chosen by `cov_mode`.\n\n"
           "Args:\n"
           "    gap_open: gap-open penalty, >= 0 (default 11).\n"
           "    gap_extend: gap-extension penalty, >= 0 (default 1).\n"
           "    min_coverage: coverage threshold in [0, 1] (default 0.8).\n"
           "    cov_mode: CoverageMode (default CoverageMode.BothQueryTarget).\n"
           "    matrix: ScoringMatrix (default ScoringMatrix.Blosum62).\n"
           "    identity_mode: LocalIdentityMode (default LocalIdentityMode.AlignmentLength).\n"
           "    vectorization: VectorizationStrategy (default VectorizationStrategy.Striped).\n"
           "    width: DatatypeWidth (default DatatypeWidth.Sat).\n\n"
           "Example:\n"
           "    >>> aligner = LocalAligner(cov_mode=CoverageMode.Query)\n"
           "    >>> aligner(\"ACDEFGHIKLM\", \"CDEFGHI\")\n"
           "    0.0");
  // Options are checked at construction, so a bad combination raises from LocalAligner(...) rather
  // than from the first distance call.
  c.constructor<&kLocalNew, &make_local>();
  c.call<&kLocalCall, &aligner_call<LocalAligner>>();
}

// ---- GlobalAligner ---------------------------------------------------------------------

const Signature kGlobalNew{"GlobalAligner.__new__",
                           {{"gap_open", "int", 11},
                            {"gap_extend", "int", 1},
                            {"matrix", scoring_matrix_enum, BundledMatrix::kBlosum62},
                            {"identity_mode", global_identity_mode_enum, GlobalIdentityMode::MaxLength},
                            {"vectorization", vectorization_strategy_enum, VectorizationStrategy::Scan},
                            {"width", datatype_width_enum, DatatypeWidth::Sat}}};

// Same scheme as make_local with six positions: without min_coverage and cov_mode the matrix moves
// to index 2, so the indices follow kGlobalNew, not kLocalNew.
GlobalAligner make_global(Args& a) {
  const auto gap_open = a.get<int32_t>(0);
  const auto gap_extend = a.get<int32_t>(1);
  const auto matrix = a.get<uint8_t>(2);
  const auto identity_mode = a.get<GlobalIdentityMode>(3);
  const auto vectorization = a.get<VectorizationStrategy>(4);
  const auto width = a.get<DatatypeWidth>(5);
  const auto builder = GlobalAlignerBuilder()
      .gap_open(gap_open)
      .gap_extend(gap_extend)
      .matrix({matrix})
      .identity_mode(identity_mode)
      .vectorization(vectorization)
      .width(width);
  // Same translation of UnsupportedAlignerOption into ValueError as the local constructor.
  return build_or_value_error(builder);
}

// Differs from kLocalCall only in name and in the return description, since this distance has no
// coverage fallback.
const Signature kGlobalCall{"GlobalAligner.call",
                            {{"ref_sample", "str"}, {"query", "str"}},
                            "float",
                            "Distance between two sequences.\n\n"
                            "Args:\n"
                            "    ref_sample: the target (reference) sequence.\n"
                            "    query: the query sequence.\n\n"
                            "Returns:\n"
                            "    float: 1 - identity of the global alignment."};

void define_global(ClassBuilder<GlobalAligner>& c) {
  // In the example, with the default MaxLength, 8 matches over the longer length 10 give 1 - 8/10
  // = 0.2; the printed 0.19999998807907104 is that value in single precision widened to a Python
  // float.
  c.name("morva.kernels.alignments.GlobalAligner")
      .doc("Needleman-Wunsch global alignment distance between protein sequences.\n\n"
           "The distance is 1 - matches / denominator, the denominator chosen by `identity_mode`.\n\n"
           "Args:\n"
           "    gap_open: gap-open penalty, >= 0 (default 11).\n"
           "    gap_extend: gap-extension penalty, >= 0 (default 1).\n"
           "    matrix: ScoringMatrix (default ScoringMatrix.Blosum62).\n"
           "    identity_mode: GlobalIdentityMode (default GlobalIdentityMode.MaxLength).\n"
           "    vectorization: VectorizationStrategy (default VectorizationStrategy.Scan).\n"
           "    width: DatatypeWidth (default DatatypeWidth.Sat).\n\n"
           "Example:\n"
           "    >>> GlobalAligner()(\"MKTAYIAK\", \"MKTAYIAKQR\")\n"
           "    0.19999998807907104");
  c.constructor<&kGlobalNew, &make_global>();
  c.call<&kGlobalCall, &aligner_call<GlobalAligner>>();
}

}  // namespace
}  // namespace morva::py

// Binds each native aligner type to its defining function; instances hold that native type, which
// is what the dispatch arms copy out directly.
MORVA_DEFINE_CLASS(morva::LocalAligner, morva::py::define_local)
MORVA_DEFINE_CLASS(morva::GlobalAligner, morva::py::define_global)

namespace morva::py {
// Both classes are registered in morva.kernels.alignments under their short names, while
// define_local and define_global set the fully qualified names.
MORVA_REGISTER_CLASS("morva.kernels.alignments", "GlobalAligner", morva::GlobalAligner);
MORVA_REGISTER_CLASS("morva.kernels.alignments", "LocalAligner", morva::LocalAligner);
}  // namespace morva::py

// What both aligner builders share: gap penalties, scoring matrix, vector layout and lane
// width; and the aligned-pair statistics that both kernels compute from.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "morva/kernels/alignments/parasail/matrix.hpp"

struct parasail_result;

namespace morva {

// Lane widths in bits; Sat selects the library's saturation-checking functions.
enum class DatatypeWidth : uint8_t { Short = 8, Half = 16, Full = 32, Long = 64, Sat = 65 };
// Vector layouts of the dynamic programming.
enum class VectorizationStrategy : uint8_t { Striped = 0, Scan = 1, Diag = 2 };

// Same type as the library's parasail_function_t*, spelled out so that its header (which
// redefines `restrict`) stays out of ours.
using AlignFunction = parasail_result* (*)(const char*, int, const char*, int, int, int,
                                           const parasail_matrix*);

struct AlignerConfig {
  BundledMatrix matrix{BundledMatrix::kBlosum62};
  int32_t gap_open = 11;
  int32_t gap_extend = 1;
  VectorizationStrategy vectorization = VectorizationStrategy::Striped;
  DatatypeWidth width = DatatypeWidth::Sat;

  void set_gap_open(int32_t value);    // negative values are internal errors
  void set_gap_extend(int32_t value);  // negative values are internal errors

  // "{mode}_stats_{striped|scan|diag}_{8|16|32|64|sat}"
  std::string function_name(const char* mode) const;
};

// A vectorisation and width whose library function returns wrong alignment statistics
// in the library build that was loaded; the Python classes raise it as ValueError.
class UnsupportedAlignerOption : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Number of identical aligned positions and alignment length (gap columns included).
struct AlignmentStats {
  int32_t matches;
  int32_t length;
};

// A resolved library function with its matrix and gap penalties: the part of an aligner
// that actually aligns. Copies share the matrix.
class PairAligner {
 public:
  // Resolves the matrix, then the function; a function that fails the run-time check of
  // its statistics (function_check.hpp) throws UnsupportedAlignerOption.
  PairAligner(const AlignerConfig& config, const char* mode);

  // Aligns query `b` against target `a` (the library reads them as C strings). A NUL
  // byte, an empty side or a failed alignment is an internal error.
  AlignmentStats align(const std::string& a, const std::string& b) const;

 private:
  AlignFunction function_;
  MatrixHandle matrix_;
  int32_t gap_open_;
  int32_t gap_extend_;
};

}  // namespace morva

// Scoring matrices of the aligners: the bundled choices and a counted handle on the
// library's matrix that copies of an aligner share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct parasail_matrix;

namespace morva {

// One of the 69 scoring-matrix choices, numbered like the Python `ScoringMatrix` members.
struct BundledMatrix {
  uint8_t value = 10;  // blosum62

  static constexpr uint8_t kIdentity = 0;
  static constexpr uint8_t kBlosum62 = 10;
  static constexpr uint8_t kCount = 69;

  // The library's lower-case name ("identity", "blosum62", "pam250", ...).
  std::string to_parasail_name() const;
};

// Shared, read-only handle on a library matrix. A matrix we created ourselves is freed
// with the last handle; the library's built-in matrices are never freed.
using MatrixHandle = std::shared_ptr<const parasail_matrix>;

// Resolves the choice to a library matrix: Identity is created (alphabet "ACGTA", match 1,
// mismatch -1), any other choice is looked up by name; an unknown name is an internal error.
MatrixHandle resolve_matrix(BundledMatrix choice);

}  // namespace morva

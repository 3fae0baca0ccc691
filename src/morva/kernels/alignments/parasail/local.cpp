/*
 * Turns a local alignment into a distance in two steps. The builder checks min_coverage and builds
 * a LocalAligner whose PairAligner is resolved from the "sw" prefix. call() then aligns the pair
 * and applies the coverage gate, returning exactly 1.0 when the gate fails. Otherwise it returns 1
 * - matches / denominator. For example, with la=100, lb=80, len=70 and c=0.8 under
 * BothQueryTarget, 70/80=0.875 passes but 70/100=0.7 fails, so the result is 1.0.
 */
#include "morva/kernels/alignments/parasail/local.hpp"

#include <algorithm>

#include "morva/core/errors.hpp"

namespace morva {

LocalAlignerBuilder& LocalAlignerBuilder::min_coverage(float value) {
  // Both bounds must hold, and any comparison with NaN is false, so NaN is rejected here.
  require(value >= 0.0f && value <= 1.0f, "min_coverage must be between 0 and 1");
  min_coverage_ = value;
  return *this;
}

LocalAligner LocalAlignerBuilder::build() const {
  return LocalAligner(PairAligner(config_, "sw"), min_coverage_, cov_mode_, identity_mode_);
}

float LocalAligner::call(const std::string& a, const std::string& b) const {
  const AlignmentStats stats = aligner_.align(a, b);
  const float la = static_cast<float>(a.size());
  const float lb = static_cast<float>(b.size());
  const float len = static_cast<float>(stats.length);
  const float matches = static_cast<float>(stats.matches);
  const float c = min_coverage_;

  // Every comparison is >=, so a NaN quotient fails the gate.
  bool covered = false;
  switch (cov_mode_) {
    case CoverageMode::BothQueryTarget:
      covered = len / lb >= c && len / la >= c;
      break;
    case CoverageMode::Target:
      covered = len / la >= c;
      break;
    case CoverageMode::Query:
      covered = len / lb >= c;
      break;
    case CoverageMode::LengthRatio:
      // This mode ignores the alignment entirely. Lengths 50 and 100 give 0.5, which fails the
      // default c=0.8.
      covered = std::min(la, lb) / std::max(la, lb) >= c;
      break;
    case CoverageMode::ShorterSeq:
      covered = len / std::min(la, lb) >= c;
      break;
    default:
      internal_error("unknown coverage mode");
  }
  // A failed gate never reaches the identity step.
  if (!covered) return 1.0f;

  float denominator = 0.0f;
  switch (identity_mode_) {
    case LocalIdentityMode::AlignmentLength:
      denominator = len;
      break;
    case LocalIdentityMode::MinSeqLength:
      denominator = std::min(la, lb);
      break;
    default:
      internal_error("unknown local identity mode");
  }
  // For example, matches=63 with len=70 under AlignmentLength gives 1 - 0.9 = 0.1.
  return 1.0f - matches / denominator;
}

}  // namespace morva

/*
 * Builds a global aligner from the shared configuration with mode "nw" and turns its statistics
 * into a distance. The distance is one minus matches over a denominator chosen by the identity
 * mode.
 */
#include "morva/kernels/alignments/parasail/global.hpp"

#include <algorithm>

#include "morva/core/errors.hpp"

namespace morva {

GlobalAligner GlobalAlignerBuilder::build() const {
  return GlobalAligner(PairAligner(config_, "nw"), identity_mode_);
}

float GlobalAligner::call(const std::string& a, const std::string& b) const {
  const AlignmentStats stats = aligner_.align(a, b);
  // Lengths fit i32: align() refuses anything longer.
  const auto la = static_cast<int32_t>(a.size());
  const auto lb = static_cast<int32_t>(b.size());
  int32_t denominator = 0;
  switch (identity_mode_) {
    case GlobalIdentityMode::AlignmentLength:
      denominator = stats.length;
      break;
    case GlobalIdentityMode::MaxSeqLength:
      // The two sequence lengths here, not the alignment length.
      denominator = std::max(la, lb);
      break;
    case GlobalIdentityMode::MinSeqLength:
      denominator = std::min(la, lb);
      break;
    case GlobalIdentityMode::MaxLength:
      denominator = std::max(stats.length, std::max(la, lb));
      break;
    default:
      internal_error("unknown global identity mode");
  }
  // For example, 8 matches with an alignment length of 10 under AlignmentLength give 1 - 8/10 =
  // 0.2.
  return 1.0f - static_cast<float>(stats.matches) / static_cast<float>(denominator);
}

}  // namespace morva

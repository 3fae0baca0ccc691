// Smith-Waterman local alignment distance with a coverage filter:
// 1 - identity, or exactly 1.0 when the alignment covers too little of the sequences.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "morva/kernels/alignments/parasail/aligner_config.hpp"

namespace morva {

// Which lengths the coverage filter divides by.
enum class CoverageMode : uint8_t { BothQueryTarget = 0, Target = 1, Query = 2, LengthRatio = 3, ShorterSeq = 4 };
// Denominator of the identity fraction.
enum class LocalIdentityMode : uint8_t { AlignmentLength = 0, MinSeqLength = 1 };

class LocalAligner {
 public:
  // `a` is the target (reference), `b` the query.
  float call(const std::string& a, const std::string& b) const;
  float call(std::string_view a, std::string_view b) const { return call(std::string(a), std::string(b)); }

 private:
  friend class LocalAlignerBuilder;
  LocalAligner(PairAligner aligner, float min_coverage, CoverageMode cov_mode, LocalIdentityMode identity_mode)
      : aligner_(std::move(aligner)), min_coverage_(min_coverage), cov_mode_(cov_mode), identity_mode_(identity_mode) {}

  PairAligner aligner_;
  float min_coverage_;
  CoverageMode cov_mode_;
  LocalIdentityMode identity_mode_;
};

class LocalAlignerBuilder {
 public:
  LocalAlignerBuilder& gap_open(int32_t value) { config_.set_gap_open(value); return *this; }
  LocalAlignerBuilder& gap_extend(int32_t value) { config_.set_gap_extend(value); return *this; }
  // Accepts 0 <= value <= 1; anything else, NaN included, is an internal error.
  LocalAlignerBuilder& min_coverage(float value);
  LocalAlignerBuilder& cov_mode(CoverageMode value) { cov_mode_ = value; return *this; }
  LocalAlignerBuilder& identity_mode(LocalIdentityMode value) { identity_mode_ = value; return *this; }
  LocalAlignerBuilder& matrix(BundledMatrix value) { config_.matrix = value; return *this; }
  LocalAlignerBuilder& vectorization(VectorizationStrategy value) { config_.vectorization = value; return *this; }
  LocalAlignerBuilder& width(DatatypeWidth value) { config_.width = value; return *this; }

  // Resolves "sw_stats_..." and the matrix.
  LocalAligner build() const;

 private:
  AlignerConfig config_{.vectorization = VectorizationStrategy::Striped};
  float min_coverage_ = 0.8f;
  CoverageMode cov_mode_ = CoverageMode::BothQueryTarget;
  LocalIdentityMode identity_mode_ = LocalIdentityMode::AlignmentLength;
};

}  // namespace morva

// Needleman-Wunsch global alignment distance: 1 - identity, for a choice of denominator.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "morva/kernels/alignments/parasail/aligner_config.hpp"

namespace morva {

// Denominator of the identity fraction.
enum class GlobalIdentityMode : uint8_t { AlignmentLength = 0, MaxSeqLength = 1, MinSeqLength = 2, MaxLength = 3 };

// Made only by GlobalAlignerBuilder::build(), since the constructor is private. call() returns a
// distance between the target `a` and the query `b`, with identity measured against the
// denominator chosen by identity_mode_.
class GlobalAligner {
 public:
  // `a` is the target (reference), `b` the query.
  float call(const std::string& a, const std::string& b) const;
  // Both views are copied into std::string, then passed to the const std::string& overload, so the
  // two overloads always agree.
  float call(std::string_view a, std::string_view b) const { return call(std::string(a), std::string(b)); }

 private:
  friend class GlobalAlignerBuilder;
  // The PairAligner is moved in, so the built aligner holds its own PairAligner.
  GlobalAligner(PairAligner aligner, GlobalIdentityMode identity_mode)
      : aligner_(std::move(aligner)), identity_mode_(identity_mode) {}

  PairAligner aligner_;
  GlobalIdentityMode identity_mode_;
};

// Every setter returns *this, so calls chain. build() is const, so one builder can make several
// aligners.
class GlobalAlignerBuilder {
 public:
  GlobalAlignerBuilder& gap_open(int32_t value) { config_.set_gap_open(value); return *this; }
  GlobalAlignerBuilder& gap_extend(int32_t value) { config_.set_gap_extend(value); return *this; }
  GlobalAlignerBuilder& identity_mode(GlobalIdentityMode value) { identity_mode_ = value; return *this; }
  GlobalAlignerBuilder& matrix(BundledMatrix value) { config_.matrix = value; return *this; }
  GlobalAlignerBuilder& vectorization(VectorizationStrategy value) { config_.vectorization = value; return *this; }
  GlobalAlignerBuilder& width(DatatypeWidth value) { config_.width = value; return *this; }

  // Resolves "nw_stats_..." and the matrix.
  GlobalAligner build() const;

 private:
  // Only vectorization is set here (Scan); every other field keeps AlignerConfig's own default.
  AlignerConfig config_{.vectorization = VectorizationStrategy::Scan};
  // Unless identity_mode() is called, the identity fraction is divided by MaxLength.
  GlobalIdentityMode identity_mode_ = GlobalIdentityMode::MaxLength;
};

}  // namespace morva

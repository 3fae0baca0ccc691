// Tanimoto distance between fingerprints: 1 - |A & B| / |A | B| for bits, and
// 1 - dot(a, b) / (|a|^2 + |b|^2 - dot(a, b)) for real values. Stateless and symmetric.
// Fingerprints of different lengths compare as if the shorter were padded with zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "morva/core/edge_store.hpp"
#include "morva/core/knn_row.hpp"
#include "morva/core/progress.hpp"
#include "morva/kernels/molecules/tanimoto_bits.hpp"
#include "morva/kernels/molecules/tanimoto_counts.hpp"
#include "morva/kernels/molecules/tanimoto_rows.hpp"
#include "morva/utils/fingerprints.hpp"

namespace morva {

struct Tanimoto {
  float call(const BitFingerprint& a, const BitFingerprint& b) const {
    const size_t n = a.words().size() < b.words().size() ? a.words().size() : b.words().size();
    return tanimoto_from_counts(and_popcount(a.words().data(), b.words().data(), n), a.count(), b.count());
  }

  float call(const RealFingerprint& a, const RealFingerprint& b) const {
    const size_t n = a.len() < b.len() ? a.len() : b.len();
    const float* x = a.values().data();
    const float* y = b.values().data();
    // Strict index order from -0.0, each product rounded before the add (no FMA).
    float dot = -0.0f;
    for (size_t i = 0; i < n; ++i) {
      const float product = x[i] * y[i];
      dot += product;
    }
    const float den = (a.norm_sq() + b.norm_sq()) - dot;
    if (den == 0.0f) return 0.0f;
    return 1.0f - dot / den;
  }

  // Whole searches on bit fingerprints at once, read where they are (the exact routines use
  // these when the kernel offers them); each result equals call() on every pair.
  std::vector<Edge> all_pairs_below(BitFingerprintRefs data, float threshold, uint64_t n_threads,
                                    const std::optional<ProgressMeter>& progress) const {
    return tanimoto_edges(data, threshold, n_threads, progress);
  }
  std::vector<KnnRow> nearest(BitFingerprintRefs queries, BitFingerprintRefs references, uint64_t k,
                              uint64_t threads, const std::optional<ProgressMeter>& progress) const {
    return tanimoto_nearest(queries, references, k, threads, progress);
  }
  void call_many(const BitFingerprint* a, const BitFingerprint* b, size_t n, float* out) const {
    tanimoto_paired(a, b, n, out);
  }
  // The items packed for one query at a time against items picked in any order.
  TanimotoBitRows query_rows(std::span<const BitFingerprint> items) const { return TanimotoBitRows(items); }
};

}  // namespace morva

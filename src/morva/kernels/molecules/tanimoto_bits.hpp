// The bit-form Tanimoto kernel over many pairs: the all-pairs threshold search, the
// nearest-neighbour search and the paired evaluation, with one body per instruction-set
// level (cpu_level.hpp). The searches count intersections a tile of columns at a time on
// bit columns (bit_columns.hpp), or pair by pair on packed rows (bit_matrix.hpp) for a few
// items of very many bits. Results are those of Tanimoto::call on every pair, bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "morva/core/edge_store.hpp"
#include "morva/core/knn_row.hpp"
#include "morva/core/progress.hpp"
#include "morva/kernels/molecules/bit_fingerprint_refs.hpp"
#include "morva/kernels/molecules/cpu_level.hpp"
#include "morva/utils/fingerprints.hpp"

namespace morva {

// Sum of popcount(a[i] & b[i]) over n words as u32, with the body of the running
// processor's level (chosen once; one indirect call).
uint32_t and_popcount(const uint64_t* a, const uint64_t* b, size_t n);
// The same with the body of a given level (the level must be supported).
uint32_t and_popcount_at(CpuLevel level, const uint64_t* a, const uint64_t* b, size_t n);

// Whether the searches below count on bit columns (bit_columns.hpp) for `rows` items
// against `columns` items of `positions` bits: they take about as much memory as the packed
// rows once there are a few tiles of columns. Few items of very many bits would leave the
// tiles mostly empty; those run on packed rows instead, pair by pair.
bool tanimoto_uses_bit_columns(size_t rows, size_t columns, uint64_t positions);

// Edges (i, j, d), i < j, ordered by (i, j), of every pair whose distance is below the
// threshold; the meter advances by n - 1 - i per row.
std::vector<Edge> tanimoto_edges(BitFingerprintRefs data, float threshold, uint64_t n_threads,
                                 const std::optional<ProgressMeter>& progress, CpuLevel level = cpu_level());

// One row per query of the k nearest references, in the order of sort_knn_row (distance,
// then index); the meter advances by the number of references per query.
std::vector<KnnRow> tanimoto_nearest(BitFingerprintRefs queries, BitFingerprintRefs references, uint64_t k,
                                     uint64_t threads, const std::optional<ProgressMeter>& progress,
                                     CpuLevel level = cpu_level());

// Distances of (a[i], b[i]) into out[i], for i < n.
void tanimoto_paired(const BitFingerprint* a, const BitFingerprint* b, size_t n, float* out,
                     CpuLevel level = cpu_level());

}  // namespace morva

#include "morva/kernels/molecules/tanimoto_bits.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <span>
#include <type_traits>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#if MORVA_HAS_TARGETS
#include <immintrin.h>
#else
#include <emmintrin.h>
#endif

#include "morva/core/worker_pool.hpp"
#include "morva/kernels/molecules/bit_columns.hpp"
#include "morva/kernels/molecules/bit_matrix.hpp"
#include "morva/kernels/molecules/tanimoto_counts.hpp"

namespace morva {
namespace {

// Sum over the bytes of min(a[i], b[i]): an upper bound of the intersection of two rows
// from their per-word counts. SSE2 is part of the baseline.
inline uint32_t word_bound_sse2(const uint8_t* a, const uint8_t* b, size_t bytes) {
  __m128i sum = _mm_setzero_si128();
  for (size_t i = 0; i < bytes; i += 16) {
    const __m128i m = _mm_min_epu8(_mm_load_si128(reinterpret_cast<const __m128i*>(a + i)),
                                   _mm_load_si128(reinterpret_cast<const __m128i*>(b + i)));
    sum = _mm_add_epi64(sum, _mm_sad_epu8(m, _mm_setzero_si128()));
  }
  return static_cast<uint32_t>(_mm_cvtsi128_si64(sum) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum)));
}

}  // namespace

// ---- baseline: popcount by bit arithmetic -------------------------------------------------
namespace level_baseline {
// Bit counts of 2, 4 and 8 bits side by side, summed over the word by one multiply.
inline uint64_t word_popcount(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555u);
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
  return (x * 0x0101010101010101u) >> 56;
}
inline uint32_t and_count(const uint64_t* a, const uint64_t* b, size_t n) {
  uint64_t t0 = 0, t1 = 0;
  size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    t0 += word_popcount(a[i] & b[i]);
    t1 += word_popcount(a[i + 1] & b[i + 1]);
  }
  for (; i < n; ++i) t0 += word_popcount(a[i] & b[i]);
  return static_cast<uint32_t>(t0 + t1);  // wraps like a word-by-word u32 sum
}
inline uint32_t word_bound(const uint8_t* a, const uint8_t* b, size_t bytes) { return word_bound_sse2(a, b, bytes); }
inline void word_bounds_x4(const uint8_t* a, const uint8_t* b, size_t b_stride, size_t bytes, uint32_t* out) {
  for (size_t x = 0; x < 4; ++x) out[x] = word_bound_sse2(a, b + x * b_stride, bytes);
}
#include "morva/kernels/molecules/bit_pair_loops.inc"
#include "morva/kernels/molecules/bit_slice_loops.inc"
}  // namespace level_baseline

#if MORVA_HAS_TARGETS
// ---- scalar POPCNT ------------------------------------------------------------------------
#pragma GCC push_options
#pragma GCC target("popcnt")
namespace level_popcnt {
// popcount(a[i] & b[i]) summed over i in [from, n), four words at a time.
inline uint64_t and_count_from(const uint64_t* a, const uint64_t* b, size_t from, size_t n) {
  uint64_t t0 = 0, t1 = 0, t2 = 0, t3 = 0;
  size_t i = from;
#pragma GCC unroll 8
  for (; i + 4 <= n; i += 4) {
    t0 += static_cast<uint64_t>(__builtin_popcountll(a[i] & b[i]));
    t1 += static_cast<uint64_t>(__builtin_popcountll(a[i + 1] & b[i + 1]));
    t2 += static_cast<uint64_t>(__builtin_popcountll(a[i + 2] & b[i + 2]));
    t3 += static_cast<uint64_t>(__builtin_popcountll(a[i + 3] & b[i + 3]));
  }
  for (; i < n; ++i) t0 += static_cast<uint64_t>(__builtin_popcountll(a[i] & b[i]));
  return t0 + t1 + t2 + t3;
}
inline uint32_t and_count(const uint64_t* a, const uint64_t* b, size_t n) {
  return static_cast<uint32_t>(and_count_from(a, b, 0, n));
}
// The bounds of the baseline level.
using level_baseline::word_bound;
using level_baseline::word_bounds_x4;
#include "morva/kernels/molecules/bit_pair_loops.inc"
#include "morva/kernels/molecules/bit_slice_loops.inc"
}  // namespace level_popcnt
#pragma GCC pop_options

// ---- AVX2: nibble lookups on half of the words, scalar POPCNT on the other half ----------
// The two run on different execution units, so together they beat either alone.
#pragma GCC push_options
#pragma GCC target("avx2,popcnt,bmi,bmi2")
namespace level_avx2 {
inline __m256i nibble_popcount(__m256i v) {
  const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3, 1, 2,
                                         2, 3, 2, 3, 3, 4);
  const __m256i low = _mm256_set1_epi8(0x0f);
  const __m256i lo = _mm256_and_si256(v, low);
  const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), low);
  return _mm256_add_epi8(_mm256_shuffle_epi8(table, lo), _mm256_shuffle_epi8(table, hi));
}
inline uint32_t and_count(const uint64_t* a, const uint64_t* b, size_t n) {
  // The first half of the words (a multiple of 4) through the vector unit, the rest
  // through scalar POPCNT; the halves run side by side.
  const size_t vector_words = (n / 2) & ~size_t{3};
  __m256i wide = _mm256_setzero_si256();
  size_t i = 0;
  while (i < vector_words) {
    // A byte of `bytes` grows by at most 8 per vector: flush every 31 vectors.
    __m256i bytes = _mm256_setzero_si256();
#pragma GCC unroll 8
    for (int k = 0; k < 31 && i < vector_words; ++k, i += 4) {
      const __m256i x = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)),
                                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i)));
      bytes = _mm256_add_epi8(bytes, nibble_popcount(x));
    }
    wide = _mm256_add_epi64(wide, _mm256_sad_epu8(bytes, _mm256_setzero_si256()));
  }
  const uint64_t scalar_sum = level_popcnt::and_count_from(a, b, i, n);
  const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1));
  const uint64_t vector_sum =
      static_cast<uint64_t>(_mm_cvtsi128_si64(half)) + static_cast<uint64_t>(_mm_extract_epi64(half, 1));
  return static_cast<uint32_t>(vector_sum + scalar_sum);
}
inline uint32_t word_bound(const uint8_t* a, const uint8_t* b, size_t bytes) {
  __m256i sum = _mm256_setzero_si256();
  for (size_t i = 0; i < bytes; i += 32) {
    const __m256i m = _mm256_min_epu8(_mm256_load_si256(reinterpret_cast<const __m256i*>(a + i)),
                                      _mm256_load_si256(reinterpret_cast<const __m256i*>(b + i)));
    sum = _mm256_add_epi64(sum, _mm256_sad_epu8(m, _mm256_setzero_si256()));
  }
  const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  return static_cast<uint32_t>(_mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1));
}
// Four bounds at once: the four sums of absolute differences side by side, two columns
// per 64-bit lane (each sum is far below 2^32), then one horizontal reduction.
inline void word_bounds_x4(const uint8_t* a, const uint8_t* b, size_t b_stride, size_t bytes, uint32_t* out) {
  __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
  const __m256i zero = _mm256_setzero_si256();
  for (size_t i = 0; i < bytes; i += 32) {
    const __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(a + i));
    const auto col = [&](size_t c) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(b + c * b_stride + i)); };
    s0 = _mm256_add_epi64(s0, _mm256_sad_epu8(_mm256_min_epu8(x, col(0)), zero));
    s1 = _mm256_add_epi64(s1, _mm256_sad_epu8(_mm256_min_epu8(x, col(1)), zero));
    s2 = _mm256_add_epi64(s2, _mm256_sad_epu8(_mm256_min_epu8(x, col(2)), zero));
    s3 = _mm256_add_epi64(s3, _mm256_sad_epu8(_mm256_min_epu8(x, col(3)), zero));
  }
  // 32-bit lanes: [c0, c1, c0, c1, ...] and [c2, c3, ...], then across the lanes.
  const __m256i p01 = _mm256_or_si256(s0, _mm256_slli_epi64(s1, 32));
  const __m256i p23 = _mm256_or_si256(s2, _mm256_slli_epi64(s3, 32));
  const __m256i q = _mm256_add_epi32(_mm256_unpacklo_epi64(p01, p23), _mm256_unpackhi_epi64(p01, p23));
  const __m128i h = _mm_add_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), h);
}
#include "morva/kernels/molecules/bit_pair_loops.inc"
#include "morva/kernels/molecules/bit_slice_loops.inc"
}  // namespace level_avx2
#pragma GCC pop_options

// ---- AVX-512 with VPOPCNTDQ -------------------------------------------------------------
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512vpopcntdq,avx2,popcnt,bmi,bmi2")
namespace level_avx512 {
inline uint32_t and_count(const uint64_t* a, const uint64_t* b, size_t n) {
  __m512i acc0 = _mm512_setzero_si512(), acc1 = _mm512_setzero_si512();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    acc0 = _mm512_add_epi64(acc0, _mm512_popcnt_epi64(_mm512_and_si512(_mm512_loadu_si512(a + i),
                                                                       _mm512_loadu_si512(b + i))));
    acc1 = _mm512_add_epi64(acc1, _mm512_popcnt_epi64(_mm512_and_si512(_mm512_loadu_si512(a + i + 8),
                                                                       _mm512_loadu_si512(b + i + 8))));
  }
  if (i < n) {
    // The last 1 to 15 words, through masked loads that read nothing past the end.
    const size_t left = n - i;
    const __mmask8 m0 = static_cast<__mmask8>(left >= 8 ? 0xff : (1u << left) - 1);
    const __mmask8 m1 = static_cast<__mmask8>(left > 8 ? (1u << (left - 8)) - 1 : 0);
    acc0 = _mm512_add_epi64(acc0, _mm512_popcnt_epi64(_mm512_and_si512(_mm512_maskz_loadu_epi64(m0, a + i),
                                                                       _mm512_maskz_loadu_epi64(m0, b + i))));
    acc1 = _mm512_add_epi64(acc1, _mm512_popcnt_epi64(_mm512_and_si512(_mm512_maskz_loadu_epi64(m1, a + i + 8),
                                                                       _mm512_maskz_loadu_epi64(m1, b + i + 8))));
  }
  alignas(64) uint64_t lanes[8];
  _mm512_store_si512(lanes, _mm512_add_epi64(acc0, acc1));
  return static_cast<uint32_t>(lanes[0] + lanes[1] + lanes[2] + lanes[3] + lanes[4] + lanes[5] + lanes[6] + lanes[7]);
}
// The bounds of the AVX2 level.
using level_avx2::word_bound;
using level_avx2::word_bounds_x4;
#include "morva/kernels/molecules/bit_pair_loops.inc"
#include "morva/kernels/molecules/bit_slice_loops.inc"
}  // namespace level_avx512
#pragma GCC pop_options
#endif

namespace {

struct BitOps {
  uint32_t (*and_popcount)(const uint64_t*, const uint64_t*, size_t);
  void (*edge_rows)(const BitMatrix&, size_t, size_t, const IntersectionThreshold*, float, std::vector<Edge>*);
  void (*knn_rows)(const BitMatrix&, const BitMatrix&, size_t, size_t, uint64_t, bool, KnnRow*);
  void (*paired)(const BitFingerprint*, const BitFingerprint*, size_t, float*);
  void (*sliced_edge_rows)(const BitColumns&, const SetBitOffsets&, size_t, size_t, const IntersectionThreshold*,
                           const uint32_t*, float, std::vector<std::vector<Edge>>&, std::vector<Edge>&);
  void (*sliced_knn_rows)(const SetBitOffsets&, const BitColumns&, size_t, size_t, uint64_t, bool, KnnRow*);
};

#define MORVA_BIT_OPS(ns) BitOps{&ns::and_popcount, &ns::edge_rows, &ns::knn_rows, &ns::paired, &ns::sliced_edge_rows, &ns::sliced_knn_rows}

const BitOps& ops_for(CpuLevel level) {
  static const BitOps baseline = MORVA_BIT_OPS(level_baseline);
#if MORVA_HAS_TARGETS
  static const BitOps popcnt = MORVA_BIT_OPS(level_popcnt);
  static const BitOps avx2 = MORVA_BIT_OPS(level_avx2);
  static const BitOps avx512 = MORVA_BIT_OPS(level_avx512);
  if (level > cpu_level_supported()) level = cpu_level_supported();
  switch (level) {
    case CpuLevel::Baseline: return baseline;
    case CpuLevel::Popcnt: return popcnt;
    case CpuLevel::Avx2: return avx2;
    case CpuLevel::Avx512: return avx512;
  }
#endif
  return baseline;
}

#undef MORVA_BIT_OPS

// Rows per unit of work of the pair loops: they share each column tile.
constexpr size_t kRowBlock = 32;
constexpr size_t kQueryBlock = 16;
// Rows per unit of work of the loops over bit columns: they share each tile of columns,
// which is read once per block from the shared cache.
constexpr size_t kSlicedRowBlock = 512;
constexpr size_t kSlicedQueryBlock = 64;

// Bits of the longest item (a multiple of 64).
uint64_t longest_in_bits(BitFingerprintRefs items) {
  size_t words = 0;
  for (const BitFingerprint* fp : items) words = std::max(words, fp->words().size());
  return uint64_t{words} * 64;
}

}  // namespace

bool tanimoto_uses_bit_columns(size_t rows, size_t columns, uint64_t positions) {
  if (positions >= (uint64_t{1} << 26)) return false;
  const uint64_t packed = (uint64_t{rows} + columns) * (positions / 8);
  return BitColumns::bytes_for(columns, positions) <= 2 * packed + (uint64_t{16} << 20);
}

uint32_t and_popcount(const uint64_t* a, const uint64_t* b, size_t n) {
  static const auto body = ops_for(cpu_level()).and_popcount;
  return body(a, b, n);
}

uint32_t and_popcount_at(CpuLevel level, const uint64_t* a, const uint64_t* b, size_t n) {
  return ops_for(level).and_popcount(a, b, n);
}

std::vector<Edge> tanimoto_edges(BitFingerprintRefs data, float threshold, uint64_t n_threads,
                                 const std::optional<ProgressMeter>& progress, CpuLevel level) {
  const BitOps& ops = ops_for(level);
  const size_t n = data.size();
  const uint64_t positions = longest_in_bits(data);
  uint32_t max_count = 0;
  for (const BitFingerprint* fp : data) max_count = std::max(max_count, fp->count());
  const uint64_t max_sum = uint64_t{max_count} * 2;
  std::optional<IntersectionThreshold> need;
  std::vector<uint32_t> need_below;
  if (max_sum <= IntersectionThreshold::kMaxSum) {
    need.emplace(threshold, max_sum);
    need_below.assign(need->data(), need->data() + max_sum + 1);
    for (size_t s = max_sum; s-- > 0;) need_below[s] = std::min(need_below[s], need_below[s + 1]);
  }
  // Blocks get cheaper as i grows. Each worker takes the next block in increasing i, so the
  // costliest run first and the last to finish are the cheapest. Each block's edges go to
  // their own list (`lists[b]`, or one list per row), joined in order at the end.
  std::vector<std::vector<Edge>> lists;
  const auto for_blocks = [&](size_t block_rows, auto&& block) {
    const size_t blocks = (n + block_rows - 1) / block_rows;
    std::atomic<size_t> next{0};
    const size_t workers = std::min<size_t>(blocks, static_cast<size_t>(tbb::this_task_arena::max_concurrency()));
    tbb::parallel_for(size_t{0}, workers, [&](size_t) {
      for (size_t b; (b = next.fetch_add(1, std::memory_order_relaxed)) < blocks;) {
        const size_t i0 = b * block_rows, i1 = std::min(n, i0 + block_rows);
        block(b, i0, i1);
        if (progress) {
          uint64_t pairs = 0;
          for (size_t i = i0; i < i1; ++i) pairs += n - 1 - i;
          progress->inc(pairs);
        }
      }
    });
  };
  // The layouts are built on the call's pool too.
  return with_worker_pool(n_threads, [&] {
    if (tanimoto_uses_bit_columns(n, n, positions)) {
      const BitColumns columns(data, positions);
      lists.resize((n + kSlicedRowBlock - 1) / kSlicedRowBlock);
      // Each worker's room for a block, refilled in place from block to block rather than
      // allocated and freed each time.
      struct Room {
        SetBitOffsets bits;
        std::vector<std::vector<Edge>> rows;
      };
      tbb::enumerable_thread_specific<Room> rooms;
      for_blocks(kSlicedRowBlock, [&](size_t b, size_t i0, size_t i1) {
        Room& room = rooms.local();
        room.bits.assign(data.subspan(i0, i1 - i0), positions);
        ops.sliced_edge_rows(columns, room.bits, i0, i1, need ? &*need : nullptr, need ? need_below.data() : nullptr,
                             threshold, room.rows, lists[b]);
      });
    } else {
      const BitMatrix m(data);
      lists.resize(n);
      for_blocks(kRowBlock, [&](size_t, size_t i0, size_t i1) {
        ops.edge_rows(m, i0, i1, need ? &*need : nullptr, threshold, lists.data());
      });
    }
    return join_edge_rows(lists);
  });
}

std::vector<KnnRow> tanimoto_nearest(BitFingerprintRefs queries, BitFingerprintRefs references, uint64_t k,
                                     uint64_t threads,
                                     const std::optional<ProgressMeter>& progress, CpuLevel level) {
  const BitOps& ops = ops_for(level);
  const size_t nq = queries.size(), nr = references.size();
  std::vector<KnnRow> rows(nq);
  // Both sides share one length so that a query row and a reference row line up.
  const uint64_t positions = std::max(longest_in_bits(queries), longest_in_bits(references));
  uint32_t max_count = 0;
  for (const BitFingerprint* fp : queries) max_count = std::max(max_count, fp->count());
  for (const BitFingerprint* fp : references) max_count = std::max(max_count, fp->count());
  const bool prune = max_count < (uint32_t{1} << 23);
  const auto for_blocks = [&](size_t block_rows, auto&& block) {
    const size_t blocks = (nq + block_rows - 1) / block_rows;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, blocks, 1), [&](const tbb::blocked_range<size_t>& range) {
      for (size_t b = range.begin(); b != range.end(); ++b) {
        const size_t i0 = b * block_rows, i1 = std::min(nq, i0 + block_rows);
        if (k > 0 && nr > 0) block(i0, i1);
        if (progress) progress->inc(static_cast<uint64_t>(nr) * (i1 - i0));
      }
    });
  };
  // The layouts are built on the call's pool too.
  with_worker_pool(threads, [&] {
    if (tanimoto_uses_bit_columns(nq, nr, positions)) {
      const BitColumns columns(references, positions);
      for_blocks(kSlicedQueryBlock, [&](size_t i0, size_t i1) {
        const SetBitOffsets bits(queries.subspan(i0, i1 - i0), positions);
        ops.sliced_knn_rows(bits, columns, i0, i1, k, prune, rows.data());
      });
    } else {
      const size_t words = (positions + 63) / 64;
      const BitMatrix q(queries, words), r(references, words);
      for_blocks(kQueryBlock, [&](size_t i0, size_t i1) { ops.knn_rows(q, r, i0, i1, k, prune, rows.data()); });
    }
  });
  return rows;
}

void tanimoto_paired(const BitFingerprint* a, const BitFingerprint* b, size_t n, float* out, CpuLevel level) {
  ops_for(level).paired(a, b, n, out);
}

}  // namespace morva

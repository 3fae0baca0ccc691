// Global alignment by dynamic programming with a gap-opening penalty only: moving into a
// gap right after an aligned pair costs `gap_open`, extending it is free, and gaps before
// the first aligned pair cost nothing. Ties prefer an aligned pair, then a gap in x. Values
// are single precision, as in TM-align.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "morva/kernels/usalign/dp_rows.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morva::usalign {

class GlobalDp {
 public:
  // row_score(i, s) writes s[j] (float), the gain of aligning x[i] with y[j], for every j < ylen.
  // Fills map[j] with the aligned position of x, or -1. Scratch memory is kept between
  // calls.
  template <class RowScore>
  void align(int xlen, int ylen, float gap_open, RowScore&& row_score, std::vector<int>& map);

  // Gives back the move matrix when it holds more than max_bytes, so that one very large
  // pair does not leave its memory with the thread.
  void trim(std::size_t max_bytes) {
    if (dir_.capacity() > max_bytes) std::vector<uint8_t>().swap(dir_);
  }

 private:
  enum : uint8_t { kDiag = 0, kUp = 1, kLeft = 2 };  // as dp_rows.hpp writes them
  // One row's horizontal moves when opening a gap costs gap_open.
  static void scan_with_gap_open(int ylen, float gap_open, const float* m, const int32_t* md, float* cur,
                                 float* cur_pen, uint8_t* dir);
  // cur[j] = max(0, m[1..j]) for j in 1..n. Exact (maxima do not round), so the vector
  // form gives the same values as a plain loop.
  static void running_max(const float* m, int n, float* cur);
  std::vector<uint8_t> dir_;
  // Per row: best values, and the penalty a gap opened from each cell would pay (gap_open
  // after an aligned pair, else 0).
  std::vector<float> prev_, cur_, prev_pen_, cur_pen_;
  std::vector<float> score_, best_dh_;
  std::vector<int32_t> from_diag_;  // all ones where the diagonal beats the vertical move
};

inline void GlobalDp::scan_with_gap_open(int ylen, float gap_open, const float* m, const int32_t* md, float* cur,
                                         float* cur_pen, uint8_t* dir) {
  // The value carried along the row is either kept (the horizontal move wins) or restarts
  // from this cell: m[j], plus the gap-opening penalty after an aligned pair (m[j] + 0 is
  // m[j]). Only the comparison and the choice chain from cell to cell.
  float run = 0.0f;
  for (int j = 1; j <= ylen; ++j) {
    const float mj = m[j];
    const bool diag = md[j] != 0;
    const bool left = run > mj || (run == mj && !diag);
    const float restart = diag ? mj + gap_open : mj;
    cur[j] = left ? run : mj;
    cur_pen[j] = (!left && diag) ? gap_open : 0.0f;
    dir[j] = static_cast<uint8_t>(left ? kLeft : (diag ? kDiag : kUp));
    run = left ? run : restart;
  }
}

inline void GlobalDp::running_max(const float* m, int n, float* cur) {
  int j = 1;
  float run = 0.0f;
#if defined(__SSE2__)
  // Four at a time: a prefix maximum within the vector (the values are never negative, so
  // the zeros shifted in change nothing), then the carry from the previous four.
  __m128 carry = _mm_setzero_ps();
  for (; j + 3 <= n; j += 4) {
    __m128 x = _mm_loadu_ps(m + j);
    x = _mm_max_ps(x, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(x), 4)));
    x = _mm_max_ps(x, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(x), 8)));
    x = _mm_max_ps(x, carry);
    _mm_storeu_ps(cur + j, x);
    carry = _mm_shuffle_ps(x, x, 0xFF);
  }
  run = _mm_cvtss_f32(carry);
#endif
  for (; j <= n; ++j) {
    run = std::max(run, m[j]);
    cur[j] = run;
  }
}

template <class RowScore>
void GlobalDp::align(int xlen, int ylen, float gap_open, RowScore&& row_score, std::vector<int>& map) {
  const std::size_t width = static_cast<std::size_t>(ylen) + 1;
  dir_.resize((static_cast<std::size_t>(xlen) + 1) * width);
  prev_.assign(width, 0.0f);
  cur_.assign(width, 0.0f);
  prev_pen_.assign(width, 0.0f);
  cur_pen_.assign(width, 0.0f);
  score_.resize(width);
  best_dh_.resize(width);
  from_diag_.resize(width);
  float* const s = score_.data();
  float* const m = best_dh_.data();
  int32_t* const md = from_diag_.data();
  for (int i = 1; i <= xlen; ++i) {
    uint8_t* dir = dir_.data() + static_cast<std::size_t>(i) * width;
    row_score(i - 1, s);
    // The diagonal and vertical moves depend on the previous row only.
    const float* prev = prev_.data();
    const float* prev_pen = prev_pen_.data();
    diagonal_or_vertical(prev, prev_pen, s, ylen, m, md);
    // The horizontal move chains along the row.
    float* cur = cur_.data();
    float* cur_pen = cur_pen_.data();
    cur[0] = 0.0f;
    cur_pen[0] = 0.0f;
    if (gap_open == 0.0f) {
      // Free gaps: the row is a running maximum; the moves follow in a separate pass.
      running_max(m, ylen, cur);
      moves_with_free_gaps(cur, m, md, ylen, dir);
      std::fill(cur_pen + 1, cur_pen + width, 0.0f);
    } else {
      scan_with_gap_open(ylen, gap_open, m, md, cur, cur_pen, dir);
    }
    prev_.swap(cur_);
    prev_pen_.swap(cur_pen_);
  }
  map.assign(static_cast<std::size_t>(ylen), -1);
  int i = xlen, j = ylen;
  while (i > 0 && j > 0) {
    switch (dir_[static_cast<std::size_t>(i) * width + j]) {
      case kDiag:
        map[j - 1] = i - 1;
        --i, --j;
        break;
      case kUp:
        --i;
        break;
      default:
        --j;
        break;
    }
  }
}

}  // namespace morva::usalign

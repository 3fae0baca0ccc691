// Global alignment by dynamic programming with a gap-opening penalty only: moving into a
// gap right after an aligned pair costs `gap_open`, extending it is free, and gaps before
// the first aligned pair cost nothing. Ties prefer an aligned pair, then a gap in x.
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
  // row_score(i, s) writes s[j], the gain of aligning x[i] with y[j], for every j < ylen.
  // Fills map[j] with the aligned position of x, or -1. Scratch memory is kept between
  // calls.
  template <class RowScore>
  void align(int xlen, int ylen, double gap_open, RowScore&& row_score, std::vector<int>& map);

 private:
  enum : uint8_t { kDiag = 0, kUp = 1, kLeft = 2 };  // as dp_rows.hpp writes them
  // One row's horizontal moves when opening a gap costs gap_open.
  static void scan_with_gap_open(int ylen, double gap_open, const double* m, const int64_t* md, double* cur,
                                 double* cur_pen, uint8_t* dir);
  std::vector<uint8_t> dir_;
  // Per row: best values, and the penalty a gap opened from each cell would pay (gap_open
  // after an aligned pair, else 0).
  std::vector<double> prev_, cur_, prev_pen_, cur_pen_;
  std::vector<double> score_, best_dh_;
  std::vector<int64_t> from_diag_;  // all ones where the diagonal beats the vertical move
};

inline void GlobalDp::scan_with_gap_open(int ylen, double gap_open, const double* m, const int64_t* md,
                                         double* cur, double* cur_pen, uint8_t* dir) {
#if defined(__SSE2__)
  // Branch-free: the tie rule is evaluated with compare masks.
  const __m128d gap = _mm_set_sd(gap_open);
  __m128d run = _mm_setzero_pd();
  for (int j = 1; j <= ylen; ++j) {
    const __m128d mj = _mm_load_sd(m + j);
    const __m128d diag = _mm_castsi128_pd(_mm_cvtsi64_si128(md[j]));
    const __m128d left = _mm_or_pd(_mm_cmpgt_sd(run, mj), _mm_andnot_pd(diag, _mm_cmpeq_sd(run, mj)));
    const __m128d val = _mm_max_sd(mj, run);
    const __m128d pen = _mm_andnot_pd(left, _mm_and_pd(diag, gap));
    _mm_store_sd(cur + j, val);
    _mm_store_sd(cur_pen + j, pen);
    run = _mm_add_sd(val, pen);
    const int is_left = _mm_movemask_pd(left) & 1;
    dir[j] = static_cast<uint8_t>(is_left ? kLeft : (md[j] ? kDiag : kUp));
  }
#else
  double run = 0.0;
  for (int j = 1; j <= ylen; ++j) {
    const bool left = run > m[j] || (run == m[j] && !md[j]);
    cur[j] = left ? run : m[j];
    cur_pen[j] = (!left && md[j]) ? gap_open : 0.0;
    run = cur[j] + cur_pen[j];
    dir[j] = static_cast<uint8_t>(left ? kLeft : (md[j] ? kDiag : kUp));
  }
#endif
}

template <class RowScore>
void GlobalDp::align(int xlen, int ylen, double gap_open, RowScore&& row_score, std::vector<int>& map) {
  const std::size_t width = static_cast<std::size_t>(ylen) + 1;
  dir_.resize((static_cast<std::size_t>(xlen) + 1) * width);
  prev_.assign(width, 0.0);
  cur_.assign(width, 0.0);
  prev_pen_.assign(width, 0.0);
  cur_pen_.assign(width, 0.0);
  score_.resize(width);
  best_dh_.resize(width);
  from_diag_.resize(width);
  double* const s = score_.data();
  double* const m = best_dh_.data();
  int64_t* const md = from_diag_.data();
  for (int i = 1; i <= xlen; ++i) {
    uint8_t* dir = dir_.data() + static_cast<std::size_t>(i) * width;
    row_score(i - 1, s);
    // The diagonal and vertical moves depend on the previous row only.
    const double* prev = prev_.data();
    const double* prev_pen = prev_pen_.data();
    diagonal_or_vertical(prev, prev_pen, s, ylen, m, md);
    // The horizontal move chains along the row.
    double* cur = cur_.data();
    double* cur_pen = cur_pen_.data();
    cur[0] = 0.0;
    cur_pen[0] = 0.0;
    if (gap_open == 0.0) {
      // Free gaps: the row is a running maximum; the moves follow in a separate pass.
      double run = 0.0;
      for (int j = 1; j <= ylen; ++j) {
        run = std::max(run, m[j]);
        cur[j] = run;
      }
      moves_with_free_gaps(cur, m, md, ylen, dir);
      std::fill(cur_pen + 1, cur_pen + width, 0.0);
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

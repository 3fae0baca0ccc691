// Global alignment by dynamic programming with a gap-opening penalty only: moving into a
// gap right after an aligned pair costs `gap_open`, extending it is free, and gaps before
// the first aligned pair cost nothing. Ties prefer an aligned pair, then a gap in x. Values
// are single precision, as in TM-align.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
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
  // One row's horizontal moves when opening a gap costs gap_open: the value carried along
  // the row either stays (the horizontal move wins) or restarts from the cell. Only this
  // comparison chains from cell to cell; it runs on order keys, so that it compiles to a
  // compare and a conditional move.
  static void scan_with_gap_open(int ylen, const int32_t* win, const int32_t* restart, int32_t* left,
                                 int32_t* carried);
  // The whole row with free gaps (no penalties): the better of the diagonal and vertical
  // move into each cell, the running maximum along the row into cur, and the moves into
  // dir, in one pass; the same as diagonal_or_vertical, running_max and
  // moves_with_free_gaps in turn.
  static void row_with_free_gaps(const float* prev, const float* s, int n, float* cur, uint8_t* dir);
  std::vector<uint8_t> dir_;
  // Per row: best values, and the penalty a gap opened from each cell would pay (gap_open
  // after an aligned pair, else 0).
  std::vector<float> prev_, cur_, prev_pen_, cur_pen_;
  std::vector<float> score_, best_dh_;
  std::vector<int32_t> from_diag_;  // all ones where the diagonal beats the vertical move
  std::vector<int32_t> win_, restart_, left_, carried_;  // the horizontal moves (dp_rows.hpp)
};

inline void GlobalDp::scan_with_gap_open(int ylen, const int32_t* win, const int32_t* restart, int32_t* left,
                                         int32_t* carried) {
  int32_t run = order_key(0.0f);
  for (int j = 1; j <= ylen; ++j) {
    const bool l = run >= win[j];
    run = l ? run : restart[j];
    left[j] = l ? -1 : 0;
    carried[j] = run;
  }
}

inline void GlobalDp::row_with_free_gaps(const float* prev, const float* s, int n, float* cur, uint8_t* dir) {
#if defined(__SSE2__)
  // Four cells at a time in one pass. Values are never negative, so the zeros shifted into
  // the prefix maximum change nothing.
  int j = 1;
  __m128 carry = _mm_setzero_ps();  // cur[j - 1]
  const __m128i two = _mm_set1_epi32(kLeft), one = _mm_set1_epi32(kUp);
  for (; j + 3 <= n; j += 4) {
    const __m128 d = _mm_add_ps(_mm_loadu_ps(prev + j - 1), _mm_loadu_ps(s + j - 1));
    const __m128 h = _mm_loadu_ps(prev + j);
    const __m128 diag = _mm_cmpge_ps(d, h);
    const __m128 mv = _mm_or_ps(_mm_and_ps(diag, d), _mm_andnot_ps(diag, h));
    __m128 x = _mm_max_ps(mv, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(mv), 4)));
    x = _mm_max_ps(x, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(x), 8)));
    x = _mm_max_ps(x, carry);
    // cur[j - 1 .. j + 2]: the row shifted by one, the carry in front.
    const __m128 before = _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(x), 4)), carry);
    const __m128 left = _mm_or_ps(_mm_cmpgt_ps(before, mv), _mm_andnot_ps(diag, _mm_cmpeq_ps(before, mv)));
    const __m128i li = _mm_castps_si128(left), di = _mm_castps_si128(diag);
    const __m128i mvs = _mm_or_si128(_mm_and_si128(li, two), _mm_andnot_si128(_mm_or_si128(li, di), one));
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(mvs, mvs), _mm_setzero_si128());
    const int32_t bytes = _mm_cvtsi128_si32(packed);
    std::memcpy(dir + j, &bytes, 4);
    _mm_storeu_ps(cur + j, x);
    carry = _mm_shuffle_ps(x, x, 0xFF);
  }
  float run = _mm_cvtss_f32(carry);
#else
  int j = 1;
  float run = 0.0f;
#endif
  for (; j <= n; ++j) {
    const float d = prev[j - 1] + s[j - 1], h = prev[j];
    const bool diag = d >= h;
    const float mj = diag ? d : h;
    const bool left = run > mj || (run == mj && !diag);
    dir[j] = static_cast<uint8_t>(left ? kLeft : (diag ? kDiag : kUp));
    run = std::max(run, mj);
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
  if (gap_open != 0.0f)
    for (auto* v : {&win_, &restart_, &left_, &carried_}) v->resize(width);
  float* const s = score_.data();
  float* const m = best_dh_.data();
  int32_t* const md = from_diag_.data();
  for (int i = 1; i <= xlen; ++i) {
    uint8_t* dir = dir_.data() + static_cast<std::size_t>(i) * width;
    row_score(i - 1, s);
    // The diagonal and vertical moves depend on the previous row only.
    const float* prev = prev_.data();
    const float* prev_pen = prev_pen_.data();
    float* cur = cur_.data();
    float* cur_pen = cur_pen_.data();
    cur[0] = 0.0f;
    cur_pen[0] = 0.0f;
    if (gap_open == 0.0f) {
      // Free gaps: the row is a running maximum, and no gap ever pays a penalty (both
      // penalty rows stay as zeroed above).
      row_with_free_gaps(prev, s, ylen, cur, dir);
    } else {
      diagonal_or_vertical(prev, prev_pen, s, ylen, gap_open, m, md, win_.data(), restart_.data());
      // The horizontal move chains along the row.
      scan_with_gap_open(ylen, win_.data(), restart_.data(), left_.data(), carried_.data());
      gap_open_row(m, md, left_.data(), carried_.data(), ylen, gap_open, cur, cur_pen, dir);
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

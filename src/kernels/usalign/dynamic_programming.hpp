// Global alignment by dynamic programming with a gap-opening penalty only: moving into a
// gap right after an aligned pair costs `gap_open`, extending it is free, and gaps before
// the first aligned pair cost nothing. Ties prefer an aligned pair, then a gap in x.
#pragma once

#include <cstdint>
#include <vector>

namespace morva::usalign {

class GlobalDp {
 public:
  // score(i, j) is the gain of aligning x[i] with y[j]. Fills map[j] with the aligned
  // position of x, or -1. Scratch memory is kept between calls.
  template <class Score>
  void align(int xlen, int ylen, double gap_open, Score&& score, std::vector<int>& map);

 private:
  enum : uint8_t { kDiag = 0, kUp = 1, kLeft = 2 };
  std::vector<uint8_t> dir_;
  std::vector<double> prev_, cur_;
  std::vector<uint8_t> prev_diag_, cur_diag_;
};

template <class Score>
void GlobalDp::align(int xlen, int ylen, double gap_open, Score&& score, std::vector<int>& map) {
  const std::size_t width = static_cast<std::size_t>(ylen) + 1;
  dir_.resize((static_cast<std::size_t>(xlen) + 1) * width);
  prev_.assign(width, 0.0);
  cur_.assign(width, 0.0);
  prev_diag_.assign(width, 0);
  cur_diag_.assign(width, 0);
  for (int i = 1; i <= xlen; ++i) {
    uint8_t* dir = dir_.data() + static_cast<std::size_t>(i) * width;
    cur_[0] = 0.0;
    cur_diag_[0] = 0;
    for (int j = 1; j <= ylen; ++j) {
      const double d = prev_[j - 1] + score(i - 1, j - 1);
      const double h = prev_[j] + (prev_diag_[j] ? gap_open : 0.0);     // gap in y: skip x[i-1]
      const double v = cur_[j - 1] + (cur_diag_[j - 1] ? gap_open : 0.0);  // gap in x: skip y[j-1]
      if (d >= h && d >= v) {
        cur_[j] = d, cur_diag_[j] = 1, dir[j] = kDiag;
      } else if (v >= h) {
        cur_[j] = v, cur_diag_[j] = 0, dir[j] = kLeft;
      } else {
        cur_[j] = h, cur_diag_[j] = 0, dir[j] = kUp;
      }
    }
    prev_.swap(cur_);
    prev_diag_.swap(cur_diag_);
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

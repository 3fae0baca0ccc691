#include "morva/kernels/usalign/tm_align.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "morva/kernels/usalign/dp_rows.hpp"
#include "morva/kernels/usalign/dynamic_programming.hpp"
#include "morva/kernels/usalign/kabsch.hpp"
#include "morva/kernels/usalign/tm_score.hpp"

namespace morva::usalign {
namespace {

// Fragment starts tried by the TM-score search while aligning (the final scores try all).
constexpr int kCoarseStep = 40;
// Gap-opening penalties of the refinement passes.
constexpr double kGapOpen[2] = {-0.6, 0.0};
constexpr int kRefineRounds = 30;
// Fast mode: fragment starts five times sparser, two refinement rounds per gap penalty.
constexpr int kFastJumpFactor = 5;
constexpr int kFastRefineRounds = 2;
// Candidates scoring below such a fraction of the best so far are not refined: 0.2 for the
// secondary-structure alignment, 0.4 for the later ones (0.1 when the shorter chain has
// at most 40 positions).
constexpr double kSecondaryRefineRatio = 0.2;

class Aligner {
 public:
  Aligner(const ChainView& x, const ChainView& y, bool fast, bool nucleic)
      : x_(x), y_(y), fast_(fast), nucleic_(nucleic), p_(search_params(x.len, y.len, nucleic)),
        xt_(static_cast<std::size_t>(x.len)), best_map_(static_cast<std::size_t>(y.len), -1) {
    refine_ratio_ = p_.lnorm <= 40 ? 0.1 : 0.4;
    for (int j = 0; j < y.len; ++j) {
      yx_.push_back(y.ca[j].x);
      yy_.push_back(y.ca[j].y);
      yz_.push_back(y.ca[j].z);
    }
  }

  TmAlignResult run() {
    // The initial alignments in turn, each refined unless far behind the best so far;
    // the combined one builds on the best alignment found before it.
    const int rounds = fast_ ? kFastRefineRounds : kRefineRounds;
    std::vector<int> map;
    gapless_threading(map);
    consider(map, -1.0, 0, 2, rounds);
    secondary_structure_alignment(map);
    consider(map, kSecondaryRefineRatio, 0, 2, rounds);
    if (fragment_superposition(map)) consider(map, refine_ratio_, 0, 2, 2);
    combined_alignment(map);
    consider(map, refine_ratio_, 0, 2, rounds);
    return finish();
  }

 private:
  void collect_pairs(const std::vector<int>& map) {
    xa_.clear();
    ya_.clear();
    for (int j = 0; j < y_.len; ++j) {
      if (map[j] < 0) continue;
      xa_.push_back(x_.ca[map[j]]);
      ya_.push_back(y_.ca[j]);
    }
  }

  double search_map(const std::vector<int>& map, Transform& t) {
    collect_pairs(map);
    return scorer_.search(xa_.data(), ya_.data(), static_cast<int>(xa_.size()), p_, kCoarseStep, true, t);
  }

  void transform_x(const Transform& t) {
    for (int i = 0; i < x_.len; ++i) xt_[i] = t.apply(x_.ca[i]);
  }

  // Row i of the matrix 1 / (1 + d(xt_i, y_j)^2 / d^2) (+ bonus where the secondary
  // structures agree), for the dynamic programming.
  void closeness_row(int i, double inv_d2, double* s) const {
    const Vec3 p = xt_[i];
    usalign::closeness_row(yx_.data(), yy_.data(), yz_.data(), y_.len, p.x, p.y, p.z, inv_d2, s);
  }
  void align_on_closeness(double inv_d2, double gap_open, double ss_bonus, std::vector<int>& map) {
    dp_.align(x_.len, y_.len, gap_open,
              [&](int i, double* s) {
                closeness_row(i, inv_d2, s);
                if (ss_bonus != 0.0)
                  for (int j = 0; j < y_.len; ++j)
                    if (x_.sec[i] == y_.sec[j]) s[j] += ss_bonus;
              },
              map);
  }

  void offer(double tm, const std::vector<int>& map) {
    if (tm > best_tm_) best_tm_ = tm, best_map_ = map;
  }

  // Scores a candidate alignment and, unless it is far behind the best one, refines it.
  void consider(const std::vector<int>& map, double ratio, int gap_from, int gap_to, int rounds) {
    Transform t;
    const double tm = search_map(map, t);
    offer(tm, map);
    if (tm > best_tm_ * ratio) refine(t, gap_from, gap_to, rounds);
  }

  // Iterated dynamic programming: superpose, align on the TM-score matrix of the
  // superposed structures, superpose on the new alignment, until the score settles.
  void refine(Transform t, int gap_from, int gap_to, int rounds) {
    const double inv_d02 = 1.0 / (p_.d0 * p_.d0);
    for (int g = gap_from; g < gap_to; ++g) {
      double previous = 0.0;
      for (int round = 0; round < rounds; ++round) {
        transform_x(t);
        align_on_closeness(inv_d02, kGapOpen[g], 0.0, work_);
        const double tm = search_map(work_, t);
        offer(tm, work_);
        if (round > 0 && std::fabs(tm - previous) < 1e-6) break;
        previous = tm;
      }
    }
  }

  // The best shift of one chain along the other, without gaps, ranked by the quick score.
  void gapless_threading(std::vector<int>& map) {
    const int min_len = std::min(x_.len, y_.len);
    const int min_overlap = std::min(min_len, std::max(min_len / 2, 5));
    double best = -1.0;
    int best_shift = 0;
    for (int shift = min_overlap - y_.len; shift <= x_.len - min_overlap; ++shift) {
      const int j0 = std::max(0, -shift);
      const int j1 = std::min(y_.len, x_.len - shift);
      const double tm = scorer_.quick(x_.ca + j0 + shift, y_.ca + j0, j1 - j0, p_);
      if (tm > best) best = tm, best_shift = shift;
    }
    map.assign(static_cast<std::size_t>(y_.len), -1);
    for (int j = 0; j < y_.len; ++j) {
      const int i = j + best_shift;
      if (i >= 0 && i < x_.len) map[j] = i;
    }
  }

  void secondary_structure_alignment(std::vector<int>& map) {
    dp_.align(x_.len, y_.len, -1.0,
              [&](int i, double* s) {
                for (int j = 0; j < y_.len; ++j) s[j] = x_.sec[i] == y_.sec[j] ? 1.0 : 0.0;
              },
              map);
  }

  // Superposes fragment pairs of the two chains, aligns the superposed chains, and keeps
  // the alignment with the best quick score.
  bool fragment_superposition(std::vector<int>& map) {
    const int min_len = std::min(x_.len, y_.len);
    const int frag_lengths[2] = {std::min(20, min_len / 3), std::min(100, min_len / 2)};
    // Fast mode tries a fifth of the fragment starts along each chain.
    const int spread = fast_ ? kFastJumpFactor : 1;
    const int jump_x = jump_for(x_.len) * spread, jump_y = jump_for(y_.len) * spread;
    const double d01 = p_.d0 + 1.5;
    const double inv_d02 = 1.0 / (d01 * d01);
    double best = -1.0;
    Transform t;
    for (const int frag : frag_lengths) {
      if (frag < 3) continue;
      for (int i0 = 0; i0 + frag <= x_.len; i0 += jump_x) {
        for (int j0 = 0; j0 + frag <= y_.len; j0 += jump_y) {
          superpose(x_.ca + i0, y_.ca + j0, static_cast<std::size_t>(frag), t);
          transform_x(t);
          align_on_closeness(inv_d02, 0.0, 0.0, work_);
          collect_pairs(work_);
          const double tm = scorer_.quick(xa_.data(), ya_.data(), static_cast<int>(xa_.size()), p_);
          if (tm > best) best = tm, map = work_;
        }
      }
    }
    return best >= 0.0;
  }

  static int jump_for(int len) {
    int jump = len > 250 ? 45 : len > 200 ? 35 : len > 150 ? 25 : 15;
    return std::max(1, std::min(jump, len / 3));
  }

  // Distances under the superposition of the best alignment so far, plus a bonus where the
  // secondary structures agree.
  void combined_alignment(std::vector<int>& map) {
    collect_pairs(best_map_);
    Transform t;
    superpose(xa_.data(), ya_.data(), xa_.size(), t);
    transform_x(t);
    const double d01 = p_.d0 + 1.5;
    align_on_closeness(1.0 / (d01 * d01), -1.0, 0.5, map);
  }

  // Final superposition of the best alignment; pairs left far apart by it are dropped, and
  // the TM-scores of the remaining pairs are searched under each normalisation.
  TmAlignResult finish() {
    const int step = fast_ ? kCoarseStep : 1;
    collect_pairs(best_map_);
    const int n = static_cast<int>(xa_.size());
    Transform t;
    scorer_.search(xa_.data(), ya_.data(), n, p_, step, true, t);
    const double far2 = p_.score_d8 * p_.score_d8;
    std::vector<Vec3> kx, ky;
    kx.reserve(n), ky.reserve(n);
    for (int k = 0; k < n; ++k) {
      if (dist2(t.apply(xa_[k]), ya_[k]) > far2) continue;
      kx.push_back(xa_[k]);
      ky.push_back(ya_[k]);
    }
    TmAlignResult r;
    r.n_aligned = static_cast<int>(kx.size());
    if (r.n_aligned > 0) r.rmsd = std::sqrt(superpose(kx.data(), ky.data(), kx.size(), t) / r.n_aligned);
    r.tm_by_second = scorer_.search(kx.data(), ky.data(), r.n_aligned, final_params(y_.len, nucleic_), step, false, t);
    r.tm_by_first = scorer_.search(kx.data(), ky.data(), r.n_aligned, final_params(x_.len, nucleic_), step, false, t);
    return r;
  }

  const ChainView x_, y_;
  const bool fast_, nucleic_;
  const ScoreParams p_;
  double refine_ratio_ = 0.4;
  TmScorer scorer_;
  GlobalDp dp_;
  std::vector<Vec3> xt_, xa_, ya_;
  std::vector<double> yx_, yy_, yz_;
  std::vector<int> work_;
  double best_tm_ = -1.0;
  std::vector<int> best_map_;
};

}  // namespace

TmAlignResult tm_align(const ChainView& x, const ChainView& y, bool fast, bool nucleic) {
  if (x.ca == nullptr || y.ca == nullptr || x.sec == nullptr || y.sec == nullptr || x.len < 1 || y.len < 1)
    throw std::invalid_argument("tm_align needs two non-empty chains");
  return Aligner(x, y, fast, nucleic).run();
}

}  // namespace morva::usalign

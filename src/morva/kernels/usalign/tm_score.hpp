// TM-score of a fixed residue correspondence, maximised over superpositions.
//
// For aligned pairs (x_k, y_k) and a superposition T, the score is
//   sum_k 1 / (1 + |T x_k - y_k|^2 / d0^2), divided by the normalisation length.
// The best T is searched heuristically: superpose on fragments of the correspondence of
// lengths n, n/2, n/4, n/8, n/16 and 4, then repeatedly re-superpose on the pairs that lie
// within a distance cutoff until that set no longer changes (at most 20 times).
//
// The pair set that enters a re-superposition decides everything that follows from it, so
// a set met again (from another fragment) with no more iterations left than when it was
// first followed cannot give a new score: the search stops following it there. This
// changes no result, only the time.
#pragma once

#include <cstdint>
#include <vector>

#include "morva/kernels/usalign/geometry.hpp"
#include "morva/kernels/usalign/kabsch.hpp"

namespace morva::usalign {

struct ScoreParams {
  double lnorm = 1.0;      // normalisation length
  double d0 = 0.5;         // distance scale of the score
  double d0_search = 4.5;  // scale of the cutoff that picks the pairs to superpose
  double score_d8 = 0.0;   // while aligning, pairs beyond this distance do not score
};

// d0(L) = 1.24 (L - 15)^(1/3) - 1.8 for proteins; nucleic acids use their own scale.
double d0_of_length(double len, bool nucleic);

// Parameters while searching for the alignment: normalised by the shorter length, with a
// slightly wider d0 so that the score surface is smoother.
ScoreParams search_params(int xlen, int ylen, bool nucleic);

// Parameters of the reported TM-score normalised by one structure of length len.
ScoreParams final_params(int len, bool nucleic);

// The first cutoff of base, base + 0.5, base + 1, ... that lets at least three of the n
// values d2 in (unless n <= 3: then base). on_squares: the cutoff is on the squared
// distances themselves (d2 <= c); otherwise on distances (d2 < c * c). Computed directly
// rather than by stepping, so far-apart pairs cost no time; when no finite cutoff helps
// (NaN), base.
double relaxed_cutoff(const double* d2, int n, double base, bool on_squares);
// The same with working memory, which the computation no longer needs.
inline double relaxed_cutoff(const double* d2, int n, double base, bool on_squares, std::vector<double>&) {
  return relaxed_cutoff(d2, n, base, on_squares);
}

// Scores sets of aligned pairs. The pairs are loaded first (add_pair, or view_pairs for
// pairs already laid out as coordinate arrays), then searched. Working memory is kept
// between calls, so that a warmed-up scorer does not allocate.
class TmScorer {
 public:
  void clear_pairs();
  void add_pair(const Vec3& x, const Vec3& y);
  // Takes the n pairs (mx[k], my[k], mz[k]) -> (fx[k], fy[k], fz[k]) in place of loaded
  // ones, without copying; the arrays must outlive their use, until the next clear_pairs.
  // Scores are the same as for the same pairs added one by one.
  void view_pairs(const double* mx, const double* my, const double* mz, const double* fx, const double* fy,
                  const double* fz, int n);
  int pair_count() const { return viewing_ ? view_n_ : static_cast<int>(mx_.size()); }

  // Best TM-score (sum / lnorm) of the loaded pairs and the transform moving x onto y that
  // reaches it. Fragment starts are tried every `step` positions (always including the last
  // one). With cut_far, pairs farther apart than p.score_d8 add nothing to the score.
  double search(const ScoreParams& p, int step, bool cut_far, Transform& best);

  // A cheaper estimate used to rank candidate alignments (not normalised): superpose on all
  // pairs, then twice on the pairs close under the previous superposition.
  double quick(const ScoreParams& p);

  // Sum of squared distances of the loaded pairs under t.
  double squared_deviation(const Transform& t);

 private:
  struct MemoSlot {
    uint64_t key = 0;
    uint32_t generation = 0;
    int budget = 0;
  };

  // Distances of the pairs under t into d2_; returns the score sum.
  double score_all(const Transform& t, const ScoreParams& p, bool cut_far);
  // Pairs with d2_ below cutoff^2 (relaxed while fewer than three qualify) into sel_, and
  // the key of that set into sel_key_.
  void select_close(double cutoff);
  // Pairs with d2_ below c2 (inclusive: or equal to it) into sel_, the key of that set into
  // sel_key_; returns how many.
  int select_within(double c2, bool inclusive);
  void superpose_selected(Transform& t);
  void superpose_range(int begin, int len, Transform& t);

  // Memory of the pair sets already followed: how many iterations were followed from each.
  void memo_reset(int expected);
  int memo_budget(uint64_t key) const;
  void memo_record(uint64_t key, int budget);

  struct Coords {
    const double *mx, *my, *mz, *fx, *fy, *fz;
  };
  // The coordinate arrays of the pairs: the viewed ones, else the loaded ones.
  Coords coords() const {
    return viewing_ ? view_ : Coords{mx_.data(), my_.data(), mz_.data(), fx_.data(), fy_.data(), fz_.data()};
  }

  std::vector<double> mx_, my_, mz_, fx_, fy_, fz_;  // mobile (x) and fixed (y) coordinates
  bool viewing_ = false;
  Coords view_{};
  int view_n_ = 0;
  std::vector<double> d2_;
  std::vector<uint64_t> pair_key_;
  std::vector<int> sel_, prev_;  // the first sel_n_ (prev_n_) entries hold the picked pairs
  int sel_n_ = 0, prev_n_ = 0;
  uint64_t sel_key_ = 0;
  std::vector<MemoSlot> memo_;
  uint32_t generation_ = 0;
  int memo_used_ = 0;
  std::vector<uint64_t> trail_key_;
};

}  // namespace morva::usalign

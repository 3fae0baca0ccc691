// TM-score of a fixed residue correspondence, maximised over superpositions.
//
// For aligned pairs (x_k, y_k) and a superposition T, the score is
//   sum_k 1 / (1 + |T x_k - y_k|^2 / d0^2), divided by the normalisation length.
// The best T is searched heuristically: superpose on every fragment of lengths n, n/2,
// n/4, ... (down to 4) of the correspondence, then repeatedly re-superpose on the pairs
// that lie within a distance cutoff until that set no longer changes.
#pragma once

#include <vector>

#include "morva/kernels/usalign/geometry.hpp"

namespace morva::usalign {

struct ScoreParams {
  double lnorm = 1.0;      // normalisation length
  double d0 = 0.5;         // distance scale of the score
  double d0_search = 4.5;  // scale of the cutoff that picks the pairs to superpose
  double score_d8 = 0.0;   // while aligning, pairs beyond this distance do not score
};

// The first cutoff of base, base + 0.5, base + 1, ... that lets at least three of the n
// values d2 in (unless n <= 3: then base). on_squares: the cutoff is on the squared
// distances themselves (d2 <= c); otherwise on distances (d2 < c * c). Computed directly
// rather than by stepping, so far-apart pairs cost no time; when no finite cutoff helps
// (NaN), base. scratch is working memory.
double relaxed_cutoff(const double* d2, int n, double base, bool on_squares, std::vector<double>& scratch);

// d0(L) = 1.24 (L - 15)^(1/3) - 1.8 for proteins; nucleic acids use their own scale.
double d0_of_length(double len, bool nucleic);

// Parameters while searching for the alignment: normalised by the shorter length, with a
// slightly wider d0 so that the score surface is smoother.
ScoreParams search_params(int xlen, int ylen, bool nucleic);

// Parameters of the reported TM-score normalised by one structure of length len.
ScoreParams final_params(int len, bool nucleic);

class TmScorer {
 public:
  // Best TM-score (sum / lnorm) of the correspondence xa[k] <-> ya[k] (k < n) and the
  // transform moving xa onto ya that reaches it. Fragment starts are tried every `step`
  // positions (always including the last one). With cut_far, pairs farther apart than
  // p.score_d8 add nothing to the score.
  double search(const Vec3* xa, const Vec3* ya, int n, const ScoreParams& p, int step, bool cut_far,
                Transform& best);

  // A cheaper estimate used to rank candidate alignments: superpose on all pairs, then
  // twice on the pairs close under the previous superposition.
  double quick(const Vec3* xa, const Vec3* ya, int n, const ScoreParams& p);

 private:
  // Copies the pairs into the coordinate arrays below.
  void load_pairs(const Vec3* xa, const Vec3* ya, int n);
  // Distances of the loaded pairs under t into d2_; returns the score sum.
  double score_all(int n, const Transform& t, const ScoreParams& p, bool cut_far);
  // Pairs with d2_ below cutoff^2 into sel_, widening the cutoff by 0.5 while fewer than
  // three qualify (unless there are at most three pairs).
  void select_close(int n, double cutoff);

  std::vector<double> mx_, my_, mz_, fx_, fy_, fz_;  // mobile and fixed coordinates
  std::vector<double> d2_, term_, scratch_;
  std::vector<int> sel_, prev_;
};

}  // namespace morva::usalign

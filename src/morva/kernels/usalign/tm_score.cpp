#include "morva/kernels/usalign/tm_score.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "morva/kernels/usalign/kabsch.hpp"
#include "morva/kernels/usalign/simd_clones.hpp"

namespace morva::usalign {
namespace {

constexpr double kD0Floor = 0.5;
constexpr double kSearchCutoffMin = 4.5;
constexpr double kSearchCutoffMax = 8.0;
constexpr int kMaxExtensionRounds = 20;
constexpr int kMinFragment = 4;
constexpr double kCutoffStep = 0.5;

}  // namespace

double relaxed_cutoff(const double* d2, int n, double base, bool on_squares, std::vector<double>& scratch) {
  if (n <= 3) return base;
  auto passes = [&](double c, double v) { return on_squares ? v <= c : v < c * c; };
  int count = 0;
  for (int k = 0; k < n && count < 3; ++k) count += passes(base, d2[k]);
  if (count >= 3) return base;
  // The third smallest value decides; NaN counts as larger than anything.
  scratch.assign(d2, d2 + n);
  for (double& v : scratch)
    if (std::isnan(v)) v = std::numeric_limits<double>::infinity();
  std::nth_element(scratch.begin(), scratch.begin() + 2, scratch.end());
  const double third = scratch[2];
  if (!std::isfinite(third)) return base;  // no cutoff on the grid lets three pairs in
  const double target = on_squares ? third : std::sqrt(third);
  double steps = std::max(0.0, std::floor((target - base) / kCutoffStep) - 1.0);
  // Rounding can put the first passing step one or two further.
  for (int extra = 0; extra < 4 && !passes(base + kCutoffStep * steps, third); ++extra) steps += 1.0;
  while (steps > 0.0 && passes(base + kCutoffStep * (steps - 1.0), third)) steps -= 1.0;
  return base + kCutoffStep * steps;
}

double d0_of_length(double len, bool nucleic) {
  if (nucleic) {
    if (len <= 11) return 0.3;
    if (len <= 15) return 0.4;
    if (len <= 19) return 0.5;
    if (len <= 23) return 0.6;
    if (len < 30) return 0.7;
    return 0.6 * std::sqrt(len - 0.5) - 2.5;
  }
  return 1.24 * std::cbrt(len - 15.0) - 1.8;
}

ScoreParams search_params(int xlen, int ylen, bool nucleic) {
  ScoreParams p;
  p.lnorm = std::min(xlen, ylen);
  // Short chains take the scale of length 19, and the search scale is widened by 0.8.
  p.d0 = d0_of_length(std::max(p.lnorm, 19.0), nucleic) + 0.8;
  p.d0_search = std::clamp(p.d0, kSearchCutoffMin, kSearchCutoffMax);
  p.score_d8 = 1.5 * std::pow(p.lnorm, 0.3) + 3.5;
  return p;
}

ScoreParams final_params(int len, bool nucleic) {
  ScoreParams p;
  p.lnorm = len;
  p.d0 = (nucleic || len > 21) ? d0_of_length(len, nucleic) : kD0Floor;
  if (!nucleic && p.d0 < kD0Floor) p.d0 = kD0Floor;
  p.d0_search = std::clamp(p.d0, kSearchCutoffMin, kSearchCutoffMax);
  p.score_d8 = 1.5 * std::pow(p.lnorm, 0.3) + 3.5;
  return p;
}

namespace {

// Squared distance and score term of every pair under the transform (rotation r, shift).
MORVA_SIMD_CLONES
void pair_terms(const double* __restrict mx, const double* __restrict my, const double* __restrict mz,
                const double* __restrict fx, const double* __restrict fy, const double* __restrict fz, int n,
                const double* __restrict r, const double* __restrict shift, double inv_d02, double* __restrict d2,
                double* __restrict term) {
  for (int k = 0; k < n; ++k) {
    const double dx = shift[0] + r[0] * mx[k] + r[1] * my[k] + r[2] * mz[k] - fx[k];
    const double dy = shift[1] + r[3] * mx[k] + r[4] * my[k] + r[5] * mz[k] - fy[k];
    const double dz = shift[2] + r[6] * mx[k] + r[7] * my[k] + r[8] * mz[k] - fz[k];
    d2[k] = dx * dx + dy * dy + dz * dz;
    term[k] = 1.0 / (1.0 + d2[k] * inv_d02);
  }
}

}  // namespace

void TmScorer::load_pairs(const Vec3* xa, const Vec3* ya, int n) {
  d2_.resize(n);
  term_.resize(n);
  for (auto* v : {&mx_, &my_, &mz_, &fx_, &fy_, &fz_}) v->resize(n);
  for (int k = 0; k < n; ++k) {
    mx_[k] = xa[k].x, my_[k] = xa[k].y, mz_[k] = xa[k].z;
    fx_[k] = ya[k].x, fy_[k] = ya[k].y, fz_[k] = ya[k].z;
  }
}

double TmScorer::score_all(int n, const Transform& t, const ScoreParams& p, bool cut_far) {
  pair_terms(mx_.data(), my_.data(), mz_.data(), fx_.data(), fy_.data(), fz_.data(), n, &t.rot[0][0], t.shift,
             1.0 / (p.d0 * p.d0), d2_.data(), term_.data());
  // Summed in pair order.
  const double far2 = p.score_d8 * p.score_d8;
  double sum = 0.0;
  for (int k = 0; k < n; ++k)
    if (!cut_far || d2_[k] <= far2) sum += term_[k];
  return sum;
}

void TmScorer::select_close(int n, double cutoff) {
  const double c = relaxed_cutoff(d2_.data(), n, cutoff, false, scratch_);
  const double c2 = c * c;
  sel_.clear();
  for (int k = 0; k < n; ++k)
    if (d2_[k] < c2) sel_.push_back(k);
}

double TmScorer::search(const Vec3* xa, const Vec3* ya, int n, const ScoreParams& p, int step,
                        bool cut_far, Transform& best) {
  best = Transform{};
  if (n <= 0) return 0.0;
  load_pairs(xa, ya, n);
  if (step < 1) step = 1;

  // Fragment lengths n, n/2, n/4, ... down to 4 (or n when shorter).
  int lengths[40];
  int n_lengths = 0;
  const int min_len = std::min(n, kMinFragment);
  lengths[n_lengths++] = n;
  for (int level = 1; lengths[n_lengths - 1] > min_len; ++level) {
    const int len = n >> level;
    lengths[n_lengths++] = len <= min_len ? min_len : len;
  }

  double best_sum = -1.0;
  Transform t;
  for (int li = 0; li < n_lengths; ++li) {
    const int len = lengths[li];
    const int last = n - len;
    for (int start = 0;; start += step) {
      if (start > last) start = last;
      superpose(xa + start, ya + start, static_cast<std::size_t>(len), t);
      double sum = score_all(n, t, p, cut_far);
      if (sum > best_sum) best_sum = sum, best = t;
      select_close(n, p.d0_search - 1.0);
      // Grow the core: superpose on the close pairs, re-pick them with a wider cutoff.
      for (int round = 0; round < kMaxExtensionRounds; ++round) {
        superpose_subset(xa, ya, sel_.data(), sel_.size(), t);
        prev_.swap(sel_);
        sum = score_all(n, t, p, cut_far);
        if (sum > best_sum) best_sum = sum, best = t;
        select_close(n, p.d0_search + 1.0);
        if (sel_ == prev_) break;
      }
      if (start == last) break;
    }
  }
  return best_sum / p.lnorm;
}

double TmScorer::quick(const Vec3* xa, const Vec3* ya, int n, const ScoreParams& p) {
  if (n <= 0) return 0.0;
  load_pairs(xa, ya, n);
  Transform t;
  superpose(xa, ya, static_cast<std::size_t>(n), t);
  double best = score_all(n, t, p, false);
  // The cutoffs here are on squared distances: d0_search^2, then one square angstrom more,
  // each relaxed by 0.5 while fewer than three pairs qualify.
  const double base2 = p.d0_search * p.d0_search;
  for (int round = 0; round < 2; ++round) {
    const double cut2 = relaxed_cutoff(d2_.data(), n, base2 + round, true, scratch_);
    sel_.clear();
    for (int k = 0; k < n; ++k)
      if (d2_[k] <= cut2) sel_.push_back(k);
    if (round == 0 && static_cast<int>(sel_.size()) == n) break;  // nothing to drop
    superpose_subset(xa, ya, sel_.data(), sel_.size(), t);
    best = std::max(best, score_all(n, t, p, false));
  }
  return best / p.lnorm;
}

}  // namespace morva::usalign

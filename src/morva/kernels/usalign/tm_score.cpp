#include "morva/kernels/usalign/tm_score.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "morva/kernels/usalign/simd_clones.hpp"

namespace morva::usalign {
namespace {

constexpr double kD0Floor = 0.5;
constexpr double kSearchCutoffMin = 4.5;
constexpr double kSearchCutoffMax = 8.0;
constexpr int kMinFragment = 4;
constexpr double kCutoffStep = 0.5;

}  // namespace

double relaxed_cutoff(const double* d2, int n, double base, bool on_squares) {
  if (n <= 3) return base;
  auto passes = [&](double c, double v) { return on_squares ? v <= c : v < c * c; };
  int count = 0;
  for (int k = 0; k < n && count < 3; ++k) count += passes(base, d2[k]);
  if (count >= 3) return base;
  // The third smallest value decides; NaN counts as larger than anything.
  const double inf = std::numeric_limits<double>::infinity();
  double least[3] = {inf, inf, inf};
  for (int k = 0; k < n; ++k) {
    const double v = d2[k];
    if (!(v < least[2])) continue;  // NaN too
    if (v < least[1]) {
      least[2] = least[1];
      if (v < least[0]) {
        least[1] = least[0], least[0] = v;
      } else {
        least[1] = v;
      }
    } else {
      least[2] = v;
    }
  }
  const double third = least[2];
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

// Squared distance of every pair under the transform (rotation r, shift).
MORVA_SIMD_CLONES
void pair_distances(const double* __restrict mx, const double* __restrict my, const double* __restrict mz,
                    const double* __restrict fx, const double* __restrict fy, const double* __restrict fz, int n,
                    const double* __restrict r, const double* __restrict shift, double* __restrict d2) {
  for (int k = 0; k < n; ++k) {
    const double dx = shift[0] + r[0] * mx[k] + r[1] * my[k] + r[2] * mz[k] - fx[k];
    const double dy = shift[1] + r[3] * mx[k] + r[4] * my[k] + r[5] * mz[k] - fy[k];
    const double dz = shift[2] + r[6] * mx[k] + r[7] * my[k] + r[8] * mz[k] - fz[k];
    d2[k] = dx * dx + dy * dy + dz * dz;
  }
}

// Sum of the score terms 1 / (1 + d2 / d02) of the pairs, each in single precision as
// TM-align computes it (as d02 / (d02 + d2)), pairs beyond far2 scoring 0. The terms are
// summed in four interleaved partial sums (a fixed order, so the result is reproducible),
// the four lanes side by side in one vector.
MORVA_SIMD_CLONES
double sum_pair_terms(const double* __restrict d2, int n, float d02, double far2) {
#if defined(__GNUC__)
  typedef double v4d __attribute__((vector_size(32)));
  typedef float v4f __attribute__((vector_size(16)));
  typedef long long v4l __attribute__((vector_size(32)));
  v4d acc = {0.0, 0.0, 0.0, 0.0};
  const v4f d02v = {d02, d02, d02, d02};
  const v4d far2v = {far2, far2, far2, far2};
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    v4d v;
    std::memcpy(&v, d2 + k, sizeof v);
    const v4f t = d02v / (d02v + __builtin_convertvector(v, v4f));
    const v4l near = v <= far2v;
    acc += near ? __builtin_convertvector(t, v4d) : v4d{0.0, 0.0, 0.0, 0.0};
  }
  double lanes[4] = {acc[0], acc[1], acc[2], acc[3]};
#else
  double lanes[4] = {0.0, 0.0, 0.0, 0.0};
  int k = 0;
  for (; k + 4 <= n; k += 4)
    for (int lane = 0; lane < 4; ++lane) {
      const double v = d2[k + lane];
      const float t = d02 / (d02 + static_cast<float>(v));
      lanes[lane] += v <= far2 ? t : 0.0f;
    }
#endif
  for (; k < n; ++k) {
    const float t = d02 / (d02 + static_cast<float>(d2[k]));
    lanes[k & 3] += d2[k] <= far2 ? t : 0.0f;
  }
  return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

}  // namespace

namespace {

constexpr int kMaxExtensionIterations = 20;
constexpr int kMaxFragmentLengths = 6;
constexpr int kUnlimited = 1 << 30;

uint64_t mix(uint64_t z) {
  z += 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

}  // namespace

void TmScorer::clear_pairs() {
  for (auto* v : {&mx_, &my_, &mz_, &fx_, &fy_, &fz_}) v->clear();
  viewing_ = false;
}

void TmScorer::view_pairs(const double* mx, const double* my, const double* mz, const double* fx, const double* fy,
                          const double* fz, int n) {
  clear_pairs();
  viewing_ = true;
  view_ = {mx, my, mz, fx, fy, fz};
  view_n_ = n;
}

void TmScorer::add_pair(const Vec3& x, const Vec3& y) {
  mx_.push_back(x.x), my_.push_back(x.y), mz_.push_back(x.z);
  fx_.push_back(y.x), fy_.push_back(y.y), fz_.push_back(y.z);
}

double TmScorer::score_all(const Transform& t, const ScoreParams& p, bool cut_far) {
  const Coords c = coords();
  const int n = pair_count();
  d2_.resize(n);
  pair_distances(c.mx, c.my, c.mz, c.fx, c.fy, c.fz, n, &t.rot[0][0], t.shift,
                 d2_.data());
  const float d0 = static_cast<float>(p.d0);
  return sum_pair_terms(d2_.data(), n, d0 * d0,
                        cut_far ? p.score_d8 * p.score_d8 : std::numeric_limits<double>::infinity());
}

void TmScorer::select_close(double cutoff) {
  // Usually at least three pairs pass the given cutoff, which then stands; only otherwise is
  // it relaxed, and the pairs picked again.
  if (select_within(cutoff * cutoff, false) >= 3 || pair_count() <= 3) return;
  const double c = relaxed_cutoff(d2_.data(), pair_count(), cutoff, false);
  select_within(c * c, false);
}

namespace {

// Positions of the set bits of a 4-bit mask, in order (the rest 0), and their number.
struct Compress4 {
  alignas(16) int32_t pos[16][4];
  int count[16];
  constexpr Compress4() : pos{}, count{} {
    for (int m = 0; m < 16; ++m)
      for (int b = 0; b < 4; ++b)
        if (m & (1 << b)) pos[m][count[m]++] = b;
  }
};
constexpr Compress4 kCompress4;

// The positions k < n with d2[k] below c2 (Inclusive: or equal) into out, the sum of their
// keys into key; returns how many. out has room for n.
template <bool Inclusive>
int pick_close(const double* d2, const uint64_t* pk, int n, double c2, int* out, uint64_t& key) {
  int kept = 0, k = 0;
  uint64_t sum = 0;
#if defined(__SSE2__)
  // Four at a time: the passing positions of each four are stored packed at the end of the
  // kept ones (the whole four written, the kept count advanced by those that pass).
  const __m128d cv = _mm_set1_pd(c2);
  __m128i keys = _mm_setzero_si128();
  for (; k + 4 <= n; k += 4) {
    const __m128d a = _mm_loadu_pd(d2 + k), b = _mm_loadu_pd(d2 + k + 2);
    const __m128d ma = Inclusive ? _mm_cmple_pd(a, cv) : _mm_cmplt_pd(a, cv);
    const __m128d mb = Inclusive ? _mm_cmple_pd(b, cv) : _mm_cmplt_pd(b, cv);
    const int m = _mm_movemask_pd(ma) | (_mm_movemask_pd(mb) << 2);
    const __m128i pos = _mm_load_si128(reinterpret_cast<const __m128i*>(kCompress4.pos[m]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kept), _mm_add_epi32(pos, _mm_set1_epi32(k)));
    kept += kCompress4.count[m];
    keys = _mm_add_epi64(keys, _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pk + k)),
                                             _mm_castpd_si128(ma)));
    keys = _mm_add_epi64(keys, _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pk + k + 2)),
                                             _mm_castpd_si128(mb)));
  }
  alignas(16) uint64_t lanes[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), keys);
  sum = lanes[0] + lanes[1];
#endif
  // Branch-free: every position is written, and kept by advancing past it.
  for (; k < n; ++k) {
    const bool in = Inclusive ? d2[k] <= c2 : d2[k] < c2;
    out[kept] = k;
    kept += in;
    sum += pk[k] & (0 - static_cast<uint64_t>(in));
  }
  key = sum;
  return kept;
}

}  // namespace

int TmScorer::select_within(double c2, bool inclusive) {
  const int n = pair_count();
  if (static_cast<int>(pair_key_.size()) < n) {
    const int old = static_cast<int>(pair_key_.size());
    pair_key_.resize(n);
    for (int k = old; k < n; ++k) pair_key_[k] = mix(static_cast<uint64_t>(k) + 0x5851f42d4c957f2dull);
  }
  if (static_cast<int>(sel_.size()) < n) sel_.resize(n);
  uint64_t key = 0;
  sel_n_ = inclusive ? pick_close<true>(d2_.data(), pair_key_.data(), n, c2, sel_.data(), key)
                     : pick_close<false>(d2_.data(), pair_key_.data(), n, c2, sel_.data(), key);
  sel_key_ = mix(key ^ static_cast<uint64_t>(sel_n_));
  return sel_n_;
}

void TmScorer::superpose_selected(Transform& t) {
  const Coords c = coords();
  const int* sel = sel_.data();
  superpose(moments_of(c.mx, c.my, c.mz, c.fx, c.fy, c.fz, sel_n_, [sel](int c) { return sel[c]; }),
            t);
}

void TmScorer::superpose_range(int begin, int len, Transform& t) {
  const Coords c = coords();
  superpose(moments_of(c.mx, c.my, c.mz, c.fx, c.fy, c.fz, len,
                       [begin](int c) { return begin + c; }),
            t);
}

double TmScorer::squared_deviation(const Transform& t) {
  const Coords c = coords();
  const int n = pair_count();
  d2_.resize(n);
  pair_distances(c.mx, c.my, c.mz, c.fx, c.fy, c.fz, n, &t.rot[0][0], t.shift,
                 d2_.data());
  double sum = 0.0;
  for (int k = 0; k < n; ++k) sum += d2_[k];
  return sum;
}

void TmScorer::memo_reset(int expected) {
  std::size_t want = 64;
  while (want < static_cast<std::size_t>(expected) * 4) want *= 2;
  if (memo_.size() < want) {
    memo_.assign(want, MemoSlot{});
    generation_ = 0;
  }
  if (++generation_ == 0) {  // wrapped: stale slots could look current
    std::fill(memo_.begin(), memo_.end(), MemoSlot{});
    generation_ = 1;
  }
  memo_used_ = 0;
}

int TmScorer::memo_budget(uint64_t key) const {
  const std::size_t mask = memo_.size() - 1;
  for (std::size_t i = key & mask;; i = (i + 1) & mask) {
    const MemoSlot& slot = memo_[i];
    if (slot.generation != generation_) return -1;
    if (slot.key == key) return slot.budget;
  }
}

void TmScorer::memo_record(uint64_t key, int budget) {
  const std::size_t mask = memo_.size() - 1;
  for (std::size_t i = key & mask;; i = (i + 1) & mask) {
    MemoSlot& slot = memo_[i];
    if (slot.generation != generation_) {
      // Kept at most half full, so that probes stay short and always end.
      if (static_cast<std::size_t>(memo_used_) * 2 >= memo_.size()) return;
      slot = {key, generation_, budget};
      ++memo_used_;
      return;
    }
    if (slot.key == key) {
      if (budget > slot.budget) slot.budget = budget;
      return;
    }
  }
}

double TmScorer::search(const ScoreParams& p, int step, bool cut_far, Transform& best) {
  best = Transform{};
  const int n = pair_count();
  if (n <= 0) return 0.0;
  if (step < 1) step = 1;

  // Fragment lengths n, n/2, n/4, ... while above 4 (or n when shorter), at most six, the
  // last one 4.
  int lengths[kMaxFragmentLengths];
  int n_lengths = 0;
  const int min_len = std::min(n, kMinFragment);
  for (int level = 0; level < kMaxFragmentLengths; ++level) {
    int len = level == kMaxFragmentLengths - 1 ? min_len : static_cast<int>(n / std::pow(2.0, level));
    if (len <= min_len) len = min_len;
    lengths[n_lengths++] = len;
    if (len == min_len) break;
  }
  int starts = 0;
  for (int li = 0; li < n_lengths; ++li) starts += (n - lengths[li]) / step + 2;
  memo_reset(starts * 4);

  double best_sum = -1.0;
  Transform t;
  for (int li = 0; li < n_lengths; ++li) {
    const int len = lengths[li];
    const int last = n - len;
    for (int start = 0;;) {
      superpose_range(start, len, t);
      double sum = score_all(t, p, cut_far);
      if (sum > best_sum) best_sum = sum, best = t;
      select_close(p.d0_search - 1.0);
      // Grow the core: superpose on the close pairs, re-pick them with a wider cutoff.
      trail_key_.clear();
      int known = -1;  // iterations already followed from the set entering the next one
      for (int it = 0; it < kMaxExtensionIterations; ++it) {
        known = memo_budget(sel_key_);
        if (known >= kMaxExtensionIterations - it) break;
        known = -1;
        trail_key_.push_back(sel_key_);
        superpose_selected(t);
        prev_.swap(sel_);
        std::swap(prev_n_, sel_n_);
        sum = score_all(t, p, cut_far);
        if (sum > best_sum) best_sum = sum, best = t;
        select_close(p.d0_search + 1.0);
        if (sel_n_ == prev_n_ && std::equal(sel_.begin(), sel_.begin() + sel_n_, prev_.begin())) {
          known = kUnlimited;  // a fixed point: it would repeat for ever
          break;
        }
      }
      // Entering sets of this trajectory: what is now known to follow from each.
      const int n_trail = static_cast<int>(trail_key_.size());
      for (int j = 0; j < n_trail; ++j) {
        const int ahead = n_trail - j;  // iterations followed from set j in this trajectory
        int budget = ahead;
        if (known == kUnlimited) {
          budget = kUnlimited;
        } else if (known >= 0) {
          budget = ahead + known;
        }
        memo_record(trail_key_[j], budget);
      }
      if (start >= last) break;
      start = std::min(start + step, last);
    }
  }
  return best_sum / p.lnorm;
}

double TmScorer::quick(const ScoreParams& p) {
  const int n = pair_count();
  if (n <= 0) return 0.0;
  Transform t;
  superpose_range(0, n, t);
  const double first = score_all(t, p, false);
  double best = first;
  // Cutoffs on squared distances: d0_search^2, then one square angstrom more, each relaxed
  // by 0.5 while fewer than three pairs qualify.
  const double base2 = p.d0_search * p.d0_search;
  for (int round = 0; round < 2; ++round) {
    if (select_within(base2 + round, true) < 3 && n > 3)
      select_within(relaxed_cutoff(d2_.data(), n, base2 + round, true), true);
    if (round == 0 && sel_n_ == n) break;  // nothing to drop
    superpose_selected(t);
    best = std::max(best, score_all(t, p, false));
  }
  return best;
}

}  // namespace morva::usalign

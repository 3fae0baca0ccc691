#include "morva/kernels/usalign/tm_align.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "morva/kernels/usalign/dp_rows.hpp"
#include "morva/kernels/usalign/dynamic_programming.hpp"
#include "morva/kernels/usalign/kabsch.hpp"
#include "morva/kernels/usalign/tm_score.hpp"

namespace morva::usalign {
namespace {

// Fragment starts tried by the TM-score search while aligning (the final superposition and
// scores try all).
constexpr int kCoarseStep = 40;
// Gap-opening penalties of the refinement passes.
constexpr float kGapOpen[2] = {-0.6f, 0.0f};
constexpr int kRefineRounds = 30;
// Candidates scoring below such a fraction of the best so far are not refined: 0.2 for the
// secondary-structure alignment, 0.4 for the later ones (0.1 when the shorter chain has
// at most 40 positions).
constexpr double kSecondaryRefineRatio = 0.2;
constexpr int kFragmentMin = 4;
// Fast mode. The search takes the same steps as the normal one, because a small change to
// any step (a sparser scan, a cheaper refinement) sends the rest of the search elsewhere and
// changes the result for many pairs. What it saves:
// - The fragment superpositions are first ranked on every kFastSample-th position of both
//   chains (a dynamic-programming matrix kFastSample^2 times smaller), and only the
//   kFastKeptSuperpositions best of them are aligned at full resolution. At most
//   kFastMaxSuperpositions are ranked, and at most kFastRankCells cells of sampled
//   dynamic-programming matrices filled; longer chains space them further apart.
// - The TM-score search while aligning tries at most about kFastSearchStarts fragment starts
//   per fragment length, so that its time grows with the number of pairs, not its square.
// - The final superposition is the one found while searching, and the reported scores try
//   fragment starts kFastFinalStep apart instead of all.
constexpr int kFastSample = 2;
constexpr int kFastKeptSuperpositions = 10;
constexpr int kFastMaxSuperpositions = 400;
constexpr long kFastRankCells = 400L * 300 * 300;
constexpr int kFastSearchStarts = 10;
constexpr int kFastFinalStep = 3;
// Consecutive C-alpha atoms closer than this are one continuous fragment; the cutoff grows
// by 0.01 at a time until a long enough one is found (at most kMaxCutoffSteps steps, which
// is beyond any distance between atoms within the PDB coordinate range).
constexpr double kContinuityCutoff = 4.25;
constexpr int kMaxCutoffSteps = 4'000'000;

// Working memory of the alignment, kept per thread between calls: a warmed-up thread
// aligns without allocating. The dynamic-programming matrix (one byte per pair of
// positions) is kept up to this size, enough for two chains of 4,000 positions.
constexpr std::size_t kKeptMatrixBytes = 16u << 20;
struct Workspace {
  TmScorer scorer;
  GlobalDp dp;
  std::vector<float> xtx, xty, xtz;  // x under the current superposition
  std::vector<float> yx, yy, yz;
  // Both chains as coordinate arrays, so that the pairs of a shift are viewed, not copied.
  std::vector<double> x_at[3], y_at[3];
  std::vector<int> best_map, cand, work, dp_best;
  // Fast mode's ranking of fragment superpositions: the sampled chains (x under the
  // superposition being ranked) and the trials with their rank scores.
  std::vector<float> sxx, sxy, sxz, syx, syy, syz;
  struct Trial {
    int frag, i0, j0, order;  // order: place in the grid
    double rank;
  };
  std::vector<Trial> trials;
  // Alignments already searched in this call, with their scores and best transforms.
  struct Searched {
    uint64_t hash = 0;
    double tm = 0.0;
    Transform t;
    std::vector<int> map;
    // The alignment that the refinement's dynamic programming makes under t, per gap
    // penalty, once made: a refinement that comes back to this alignment (it cycles, or
    // meets another one's path) repeats it without aligning again.
    bool has_next[2] = {false, false};
    std::vector<int> next[2];
  };
  std::vector<Searched> searched;  // entries [0, n_searched) are current; the rest is kept memory
  int n_searched = 0;
};

uint64_t map_hash(const std::vector<int>& map) {
  uint64_t h = 0x9e3779b97f4a7c15ull;
  for (const int i : map) h = (h ^ static_cast<uint32_t>(i)) * 0x100000001b3ull + (h >> 29);
  return h;
}

class Aligner {
 public:
  Aligner(const ChainView& x, const ChainView& y, bool fast, bool nucleic, Workspace& w)
      : x_(x), y_(y), fast_(fast), nucleic_(nucleic), p_(search_params(x.len, y.len, nucleic)), w_(w) {
    refine_ratio_ = p_.lnorm <= 40 ? 0.1 : 0.4;
    w_.xtx.resize(x.len), w_.xty.resize(x.len), w_.xtz.resize(x.len);
    w_.yx.resize(y.len), w_.yy.resize(y.len), w_.yz.resize(y.len);
    for (int j = 0; j < y.len; ++j)
      w_.yx[j] = static_cast<float>(y.ca[j].x), w_.yy[j] = static_cast<float>(y.ca[j].y),
      w_.yz[j] = static_cast<float>(y.ca[j].z);
    for (auto* m : {&w_.best_map, &w_.cand, &w_.work, &w_.dp_best}) m->assign(y.len, -1);
    for (int a = 0; a < 3; ++a) w_.x_at[a].resize(x.len), w_.y_at[a].resize(y.len);
    for (int i = 0; i < x.len; ++i) w_.x_at[0][i] = x.ca[i].x, w_.x_at[1][i] = x.ca[i].y, w_.x_at[2][i] = x.ca[i].z;
    for (int j = 0; j < y.len; ++j) w_.y_at[0][j] = y.ca[j].x, w_.y_at[1][j] = y.ca[j].y, w_.y_at[2][j] = y.ca[j].z;
    w_.n_searched = 0;
  }

  TmAlignResult run() {
    const int rounds = kRefineRounds;  // the fragment alignments get two
    Transform t;
    // Each initial alignment is scored, and refined unless far behind the best so far.
    gapless_threading(w_.best_map);
    int entry;
    best_tm_ = search_map(w_.best_map, t, &entry);
    refine(entry, 0, 2, rounds);

    secondary_structure_alignment(w_.cand);
    consider(kSecondaryRefineRatio, 0, 2, rounds);

    if (fragment_superposition(w_.cand)) consider(refine_ratio_, 0, 2, 2);

    combined_alignment(w_.cand);  // builds on the best alignment so far
    consider(refine_ratio_, 0, 2, rounds);

    fragment_threading(w_.cand);
    consider(refine_ratio_, 1, 2, 2);
    return finish();
  }

 private:
  void load_pairs(const std::vector<int>& map) {
    TmScorer& s = w_.scorer;
    s.clear_pairs();
    for (int j = 0; j < y_.len; ++j)
      if (map[j] >= 0) s.add_pair(x_.ca[map[j]], y_.ca[j]);
  }

  // The search is a function of the alignment alone, and refinement often comes back to an
  // alignment it has searched before (always when it settles): those are looked up.
  // `entry`, when given, receives the index of the alignment's entry in w_.searched.
  double search_map(const std::vector<int>& map, Transform& t, int* entry = nullptr) {
    const uint64_t h = map_hash(map);
    for (int k = 0; k < w_.n_searched; ++k) {
      const Workspace::Searched& e = w_.searched[k];
      if (e.hash == h && e.map == map) {
        t = e.t;
        if (entry != nullptr) *entry = k;
        return e.tm;
      }
    }
    load_pairs(map);
    const int step = fast_ ? std::max(kCoarseStep, w_.scorer.pair_count() / kFastSearchStarts) : kCoarseStep;
    const double tm = w_.scorer.search(p_, step, true, t);
    if (w_.n_searched == static_cast<int>(w_.searched.size())) w_.searched.emplace_back();
    if (entry != nullptr) *entry = w_.n_searched;
    Workspace::Searched& e = w_.searched[w_.n_searched++];
    e.hash = h, e.tm = tm, e.t = t, e.map = map;
    e.has_next[0] = e.has_next[1] = false;
    return tm;
  }

  double quick_map(const std::vector<int>& map) {
    load_pairs(map);
    return w_.scorer.quick(p_);
  }

  // The quick score of the n pairs x[i0 + k] - y[j0 + k].
  double quick_run(int i0, int j0, int n) {
    const auto &xa = w_.x_at, &ya = w_.y_at;
    w_.scorer.view_pairs(xa[0].data() + i0, xa[1].data() + i0, xa[2].data() + i0, ya[0].data() + j0,
                         ya[1].data() + j0, ya[2].data() + j0, n);
    return w_.scorer.quick(p_);
  }

  // The dynamic programming works in single precision, as TM-align does.
  void transform_x(const Transform& t) {
    for (int i = 0; i < x_.len; ++i) {
      const Vec3 p = t.apply(x_.ca[i]);
      w_.xtx[i] = static_cast<float>(p.x), w_.xty[i] = static_cast<float>(p.y), w_.xtz[i] = static_cast<float>(p.z);
    }
  }

  // Aligns on the matrix 1 / (1 + d(xt_i, y_j)^2 / d02) (+ bonus where the secondary
  // structures agree).
  void align_on_closeness(float d02, float gap_open, float ss_bonus, std::vector<int>& map) {
    w_.dp.align(x_.len, y_.len, gap_open,
                [&](int i, float* s) {
                  closeness_row(w_.yx.data(), w_.yy.data(), w_.yz.data(), y_.len, w_.xtx[i], w_.xty[i], w_.xtz[i],
                                d02, s);
                  if (ss_bonus != 0.0f)
                    for (int j = 0; j < y_.len; ++j)
                      if (x_.sec[i] == y_.sec[j]) s[j] += ss_bonus;
                },
                map);
  }

  void offer(double tm, const std::vector<int>& map) {
    if (tm > best_tm_) best_tm_ = tm, w_.best_map = map;
  }

  // Scores the candidate in w_.cand and, unless it is far behind the best one, refines it.
  void consider(double ratio, int gap_from, int gap_to, int rounds) {
    Transform t;
    int entry;
    const double tm = search_map(w_.cand, t, &entry);
    offer(tm, w_.cand);
    if (tm > best_tm_ * ratio) refine(entry, gap_from, gap_to, rounds);
  }

  // Iterated dynamic programming: align on the TM-score matrix of the superposed
  // structures, superpose on the new alignment, until the score settles.
  // Starts from the superposition of the searched alignment `entry`.
  void refine(int entry, int gap_from, int gap_to, int rounds) {
    const float d0 = static_cast<float>(p_.d0);
    double best = -1.0, previous = 0.0;
    Transform t;
    for (int g = gap_from; g < gap_to; ++g) {
      for (int round = 0; round < rounds; ++round) {
        Workspace::Searched& e = w_.searched[entry];
        if (e.has_next[g]) {
          w_.work = e.next[g];
        } else {
          transform_x(e.t);
          align_on_closeness(d0 * d0, kGapOpen[g], 0.0f, w_.work);
          e.next[g] = w_.work, e.has_next[g] = true;
        }
        const double tm = search_map(w_.work, t, &entry);
        if (tm > best) best = tm, w_.dp_best = w_.work;
        if (round > 0 && std::fabs(tm - previous) < 1e-6) break;
        previous = tm;
      }
    }
    offer(best, w_.dp_best);
  }

  // The best shift of one chain along the other, without gaps, ranked by the quick score
  // (the first best is kept).
  void gapless_threading(std::vector<int>& map) {
    const int min_len = std::min(x_.len, y_.len);
    const int min_overlap = std::max(min_len / 2, 5);
    double best = 0.0;
    int best_shift = min_overlap - y_.len;
    for (int shift = min_overlap - y_.len; shift <= x_.len - min_overlap; ++shift) {
      const int j0 = std::max(0, -shift), n = std::min(y_.len, x_.len - shift) - j0;
      if (n < min_overlap) continue;
      const double score = quick_run(j0 + shift, j0, n);
      if (score > best) best = score, best_shift = shift;
    }
    for (int j = 0; j < y_.len; ++j) {
      const int i = j + best_shift;
      map[j] = (i >= 0 && i < x_.len) ? i : -1;
    }
  }

  void secondary_structure_alignment(std::vector<int>& map) {
    w_.dp.align(x_.len, y_.len, -1.0f,
                [&](int i, float* s) {
                  for (int j = 0; j < y_.len; ++j) s[j] = x_.sec[i] == y_.sec[j] ? 1.0f : 0.0f;
                },
                map);
  }

  // Superposes fragment pairs of the two chains, aligns the superposed chains, and keeps
  // the alignment with the best quick score. False when none scored above 0.
  bool fragment_superposition(std::vector<int>& map) {
    const int min_len = std::min(x_.len, y_.len);
    const int frag_lengths[2] = {std::min(20, min_len / 3), std::min(100, min_len / 2)};
    const int jump_x = jump_for(x_.len), jump_y = jump_for(y_.len);
    if (fast_) return ranked_fragment_superposition(frag_lengths, jump_x, jump_y, map);
    double best = 0.0;
    bool found = false;
    for (const int frag : frag_lengths)
      for (int i0 = 0; i0 + frag <= x_.len; i0 += jump_x)
        for (int j0 = 0; j0 + frag <= y_.len; j0 += jump_y) try_superposition(frag, i0, j0, best, found, map);
    return found;
  }

  // One fragment superposition: x's fragment at i0 onto y's at j0, both `frag` long; the
  // alignment of the superposed chains replaces map when its quick score beats best.
  void try_superposition(int frag, int i0, int j0, double& best, bool& found, std::vector<int>& map) {
    Transform t;
    superpose(x_.ca + i0, y_.ca + j0, static_cast<std::size_t>(std::max(frag, 0)), t);
    transform_x(t);
    const float d01 = static_cast<float>(p_.d0) + 1.5f;
    align_on_closeness(d01 * d01, 0.0f, 0.0f, w_.work);
    const double score = quick_map(w_.work);
    if (score > best) best = score, map = w_.work, found = true;
  }

  // Fast mode's fragment superposition: every trial of the normal grid (spread out when
  // there would be more than kFastMaxSuperpositions) is ranked by the quick score of the
  // alignment of the sampled chains; the best kFastKeptSuperpositions are then tried as in
  // normal mode, in grid order.
  bool ranked_fragment_superposition(const int (&frag_lengths)[2], int jump_x, int jump_y, std::vector<int>& map) {
    auto count = [&](int spread) {
      long n = 0;
      for (const int frag : frag_lengths)
        if (frag <= x_.len && frag <= y_.len)
          n += static_cast<long>((x_.len - frag) / (jump_x * spread) + 1) * ((y_.len - frag) / (jump_y * spread) + 1);
      return n;
    };
    const int xs = (x_.len + kFastSample - 1) / kFastSample, ys = (y_.len + kFastSample - 1) / kFastSample;
    const long max_trials = std::min<long>(kFastMaxSuperpositions, std::max<long>(1, kFastRankCells / (static_cast<long>(xs) * ys)));
    int spread = 1;
    while (count(spread) > max_trials) ++spread;
    jump_x *= spread, jump_y *= spread;

    for (auto* v : {&w_.sxx, &w_.sxy, &w_.sxz}) v->resize(xs);
    for (auto* v : {&w_.syx, &w_.syy, &w_.syz}) v->resize(ys);
    for (int j = 0; j < ys; ++j)
      w_.syx[j] = w_.yx[j * kFastSample], w_.syy[j] = w_.yy[j * kFastSample], w_.syz[j] = w_.yz[j * kFastSample];
    const float d01 = static_cast<float>(p_.d0) + 1.5f;
    w_.trials.clear();
    Transform t;
    for (const int frag : frag_lengths)
      for (int i0 = 0; i0 + frag <= x_.len; i0 += jump_x)
        for (int j0 = 0; j0 + frag <= y_.len; j0 += jump_y) {
          superpose(x_.ca + i0, y_.ca + j0, static_cast<std::size_t>(std::max(frag, 0)), t);
          for (int i = 0; i < xs; ++i) {
            const Vec3 p = t.apply(x_.ca[i * kFastSample]);
            w_.sxx[i] = static_cast<float>(p.x), w_.sxy[i] = static_cast<float>(p.y), w_.sxz[i] = static_cast<float>(p.z);
          }
          w_.dp.align(xs, ys, 0.0f,
                      [&](int i, float* s) {
                        closeness_row(w_.syx.data(), w_.syy.data(), w_.syz.data(), ys, w_.sxx[i], w_.sxy[i],
                                      w_.sxz[i], d01 * d01, s);
                      },
                      w_.work);
          TmScorer& s = w_.scorer;
          s.clear_pairs();
          for (int j = 0; j < ys; ++j)
            if (w_.work[j] >= 0) s.add_pair(x_.ca[w_.work[j] * kFastSample], y_.ca[j * kFastSample]);
          w_.trials.push_back({frag, i0, j0, static_cast<int>(w_.trials.size()), s.quick(p_)});
        }
    // The best ranks (the earlier trial first among equal ones), back in grid order.
    const auto kept = w_.trials.begin() + std::min<std::ptrdiff_t>(kFastKeptSuperpositions, w_.trials.size());
    std::partial_sort(w_.trials.begin(), kept, w_.trials.end(), [](const auto& a, const auto& b) {
      return a.rank > b.rank || (a.rank == b.rank && a.order < b.order);
    });
    std::sort(w_.trials.begin(), kept, [](const auto& a, const auto& b) { return a.order < b.order; });
    double best = 0.0;
    bool found = false;
    for (auto it = w_.trials.begin(); it != kept; ++it) try_superposition(it->frag, it->i0, it->j0, best, found, map);
    return found;
  }

  static int jump_for(int len) {
    const int jump = len > 250 ? 45 : len > 200 ? 35 : len > 150 ? 25 : 15;
    return std::max(1, std::min(jump, len / 3));
  }

  // Distances under the superposition of the best alignment so far, plus a bonus where the
  // secondary structures agree.
  void combined_alignment(std::vector<int>& map) {
    PairMoments mo;
    for (int j = 0; j < y_.len; ++j) {
      const int i = w_.best_map[j];
      if (i >= 0) mo.add(x_.ca[i].x, x_.ca[i].y, x_.ca[i].z, y_.ca[j].x, y_.ca[j].y, y_.ca[j].z);
    }
    Transform t;
    superpose(mo, t);
    transform_x(t);
    const float d01 = static_cast<float>(p_.d0) + 1.5f;
    align_on_closeness(d01 * d01, -1.0f, 0.5f, map);
  }

  // The longest run of positions joined by short bonds, as [begin, begin + length): at first
  // a bond is a step of one in residue number shorter than the continuity cutoff; when no
  // run reaches min_run positions, any step shorter than the cutoff, the cutoff growing by
  // 0.01 until one does.
  static void longest_continuous(const ChainView& c, double min_run, int& begin, int& length) {
    auto longest = [&](auto joined) {
      begin = 0, length = c.len > 0 ? 1 : 0;
      for (int i = 1, start = 0; i <= c.len; ++i) {
        if (i < c.len && joined(i)) continue;
        if (i - start > length) begin = start, length = i - start;
        start = i;
      }
    };
    auto bond = [&](int i) { return std::sqrt(dist2(c.ca[i - 1], c.ca[i])); };
    longest([&](int i) {
      return (c.resnum == nullptr || c.resnum[i] == c.resnum[i - 1] + 1) && bond(i) < kContinuityCutoff;
    });
    if (length >= min_run) return;
    // The smallest cutoff that joins a run of `need` positions: over every window of need - 1
    // bonds, the longest bond; the cutoff must exceed the least of these.
    const int need = std::min(c.len, static_cast<int>(std::ceil(min_run)));
    double least = std::numeric_limits<double>::infinity();
    for (int i = 1; i + need - 1 <= c.len; ++i) {
      double window = 0.0;
      for (int k = i; k < i + need - 1; ++k) window = std::max(window, bond(k));
      least = std::min(least, window);
    }
    // The cutoff grows in single-precision steps of 0.01; find the first one above `least`.
    float cutoff = static_cast<float>(kContinuityCutoff);
    for (int step = 0; step < kMaxCutoffSteps && !(cutoff > least); ++step) cutoff += 0.01f;
    longest([&](int i) { return bond(i) < cutoff; });
  }

  // Gapless threading of the longest continuous fragment of each chain along the other
  // chain (first a fragment of y, then one of x), ranked by the quick score; the first best
  // is kept. A fragment that is a whole chain loses its ends, or this would repeat the
  // gapless threading.
  void fragment_threading(std::vector<int>& map) {
    double best = 0.0;
    map.assign(y_.len, -1);
    for (const bool y_moves : {true, false}) {
      const ChainView& c = y_moves ? y_ : x_;
      int f0, lf;  // the fragment: positions f0, ..., f0 + lf - 1
      longest_continuous(c, std::min(static_cast<double>(static_cast<float>(c.len / 3.0)), 4.0), f0, lf);
      if (lf == c.len) {
        const int n1 = static_cast<int>(c.len * 0.1), n2 = static_cast<int>(c.len * 0.89);
        f0 = n1, lf = n2 - n1 + 1;
      }
      const int other = y_moves ? x_.len : y_.len;
      const int min_overlap = std::max(static_cast<int>(static_cast<float>(std::min(lf, other)) / 2.5f), kFragmentMin - 1);
      // Each shift pairs a run of one chain with a run of the other.
      for (int shift = min_overlap - (y_moves ? lf : y_.len); shift <= (y_moves ? x_.len : lf) - min_overlap;
           ++shift) {
        // y_moves: x[k + shift] with y[f0 + k], k < lf; else x[f0 + j + shift] with y[j], j < y_.len.
        const int k0 = std::max(0, -shift), k1 = std::min(y_moves ? lf : y_.len, (y_moves ? x_.len : lf) - shift);
        const int overlap = std::max(0, k1 - k0);
        if (overlap < min_overlap) continue;
        const int i0 = y_moves ? k0 + shift : f0 + k0 + shift, j0 = y_moves ? f0 + k0 : k0;
        const double score = quick_run(i0, j0, overlap);
        if (score > best) {
          best = score;
          map.assign(y_.len, -1);
          for (int k = 0; k < overlap; ++k) map[j0 + k] = i0 + k;
        }
      }
    }
  }

  // Final superposition of the best alignment; pairs left far apart by it are dropped, and
  // the TM-scores of the remaining pairs are searched under each normalisation. (Fast mode
  // takes the superposition found while searching: the best alignment has been searched.)
  TmAlignResult finish() {
    Transform t;
    if (fast_) {
      search_map(w_.best_map, t);
    } else {
      load_pairs(w_.best_map);
      w_.scorer.search(p_, 1, true, t);
    }
    const int step = fast_ ? kFastFinalStep : 1;
    TmScorer& s = w_.scorer;
    s.clear_pairs();
    PairMoments mo;
    for (int j = 0; j < y_.len; ++j) {
      const int i = w_.best_map[j];
      if (i < 0 || std::sqrt(dist2(t.apply(x_.ca[i]), y_.ca[j])) > p_.score_d8) continue;
      s.add_pair(x_.ca[i], y_.ca[j]);
      mo.add(x_.ca[i].x, x_.ca[i].y, x_.ca[i].z, y_.ca[j].x, y_.ca[j].y, y_.ca[j].z);
    }
    TmAlignResult r;
    r.n_aligned = s.pair_count();
    if (r.n_aligned == 0) return r;
    Transform fit;
    superpose(mo, fit);
    r.rmsd = std::sqrt(s.squared_deviation(fit) / r.n_aligned);
    r.tm_by_second = s.search(final_params(y_.len, nucleic_), step, false, t);
    r.tm_by_first = s.search(final_params(x_.len, nucleic_), step, false, t);
    return r;
  }

  const ChainView x_, y_;
  const bool fast_, nucleic_;
  const ScoreParams p_;
  Workspace& w_;
  double refine_ratio_ = 0.4;
  double best_tm_ = -1.0;
};

}  // namespace

TmAlignResult tm_align(const ChainView& x, const ChainView& y, bool fast, bool nucleic) {
  if (x.ca == nullptr || y.ca == nullptr || x.sec == nullptr || y.sec == nullptr || x.len < 1 || y.len < 1)
    throw std::invalid_argument("tm_align needs two non-empty chains");
  thread_local Workspace workspace;
  const TmAlignResult result = Aligner(x, y, fast, nucleic, workspace).run();
  workspace.dp.trim(kKeptMatrixBytes);
  return result;
}

}  // namespace morva::usalign

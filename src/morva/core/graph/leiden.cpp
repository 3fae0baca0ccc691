#include "morva/core/graph/leiden.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "morva/core/bitset.hpp"
#include "morva/core/graph/membership.hpp"
#include "morva/core/random.hpp"

namespace morva {
namespace {

// Work budget of runs whose moves can cycle: node visits per level node in one fast local
// moving, and iterations (also when the caller asked to run until nothing moves).
constexpr uint64_t kCycleVisitBudget = 64;
constexpr uint64_t kCycleIterationBudget = 64;

// Node lists grouped by a label: members of label c are items[start[c] .. start[c+1]), in
// ascending node order (a counting sort).
struct Groups {
  std::vector<uint32_t> start;
  std::vector<uint32_t> items;

  void build(std::span<const uint32_t> label, uint32_t n_labels) {
    start.assign(static_cast<size_t>(n_labels) + 1, 0);
    for (uint32_t c : label) ++start[c + 1];
    for (uint32_t c = 0; c < n_labels; ++c) start[c + 1] += start[c];
    items.resize(label.size());
    std::vector<uint32_t> cursor(start.begin(), start.end() - 1);
    for (uint32_t v = 0; v < label.size(); ++v) items[cursor[label[v]]++] = v;
  }
  std::span<const uint32_t> of(uint32_t c) const { return {items.data() + start[c], items.data() + start[c + 1]}; }
};

// Working arrays of one run, sized for the input graph once: every level is smaller. The
// accumulators and seen bits are always handed back cleared, reset through the candidate
// lists that touched them, so no pass pays for clearing whole arrays.
class LeidenRun {
 public:
  LeidenRun(const CsrGraph& graph, const LeidenParams& params, RandomBits& rng)
      : input_(graph), params_(params), rng_(rng) {
    const uint64_t n = graph.n();
    acc_.assign(n, 0.0f);
    seen_ = BitSet(n);
  }

  std::vector<uint64_t> run();

 private:
  bool fast_local_moving(const CsrGraph& g, std::span<const float> nw, std::vector<uint32_t>& comm);
  // Returns the aggregate of every level node and their count.
  uint32_t refine(const CsrGraph& g, std::span<const float> nw, std::span<const uint32_t> comm, uint32_t n_comm,
                  std::vector<uint32_t>& aggregate);
  void aggregate(const CsrGraph& g, std::span<const float> nw, std::span<const uint32_t> comm,
                 std::span<const uint32_t> aggregate, uint32_t n_aggregates, CsrGraph& next_graph,
                 std::vector<float>& next_nw, std::vector<uint32_t>& next_comm);

  const CsrGraph& input_;
  LeidenParams params_;
  RandomBits& rng_;
  float resolution_ = 0.0f;  // gamma, divided by the total strength for modularity
  // With non-negative node weights and resolution every move strictly raises the quality,
  // so moving and iterating end by themselves. A negative one lets nodes move in circles
  // for ever; the run then gets a work budget instead.
  bool may_cycle_ = false;

  std::vector<float> acc_;
  BitSet seen_;
  std::vector<uint32_t> candidates_;
};

std::vector<uint64_t> LeidenRun::run() {
  const uint64_t n = input_.n();
  std::vector<float> initial_nw(n);
  if (params_.objective == LeidenObjective::Modularity) {
    float total = -0.0f;
    for (uint64_t v = 0; v < n; ++v) {
      initial_nw[v] = input_.strength(v);
      total += initial_nw[v];
    }
    resolution_ = params_.gamma / total;
  } else {
    std::fill(initial_nw.begin(), initial_nw.end(), 1.0f);
    resolution_ = params_.gamma;
  }
  may_cycle_ = resolution_ < 0.0f || std::any_of(initial_nw.begin(), initial_nw.end(), [](float w) { return w < 0.0f; });

  std::vector<uint32_t> result(n);
  for (uint64_t v = 0; v < n; ++v) result[v] = static_cast<uint32_t>(v);

  std::vector<uint32_t> stand_for(n);
  std::vector<uint32_t> agg;
  CsrGraph level_graph, next_graph;
  std::vector<float> nw, next_nw;
  std::vector<uint32_t> comm, next_comm;

  uint64_t max_iterations = params_.n_iterations;
  if (may_cycle_ && (max_iterations == 0 || max_iterations > kCycleIterationBudget)) {
    max_iterations = kCycleIterationBudget;
  }
  for (uint64_t it = 0; max_iterations == 0 || it < max_iterations; ++it) {
    const CsrGraph* g = &input_;
    nw = initial_nw;
    comm = result;
    reindex_membership(comm, n);
    for (uint64_t x = 0; x < n; ++x) stand_for[x] = static_cast<uint32_t>(x);
    bool moved_any = false;

    while (true) {
      const uint64_t q = g->n();
      bool moved = fast_local_moving(*g, nw, comm);
      uint32_t k = reindex_membership(comm, q);
      for (uint64_t x = 0; x < n; ++x) result[x] = comm[stand_for[x]];
      moved_any = moved_any || moved;
      if (k >= q) break;

      uint32_t n_agg = refine(*g, nw, comm, k, agg);
      for (uint64_t x = 0; x < n; ++x) stand_for[x] = agg[stand_for[x]];
      aggregate(*g, nw, comm, agg, n_agg, next_graph, next_nw, next_comm);
      std::swap(level_graph, next_graph);
      std::swap(nw, next_nw);
      std::swap(comm, next_comm);
      g = &level_graph;
    }
    if (!moved_any) break;
  }
  return std::vector<uint64_t>(result.begin(), result.end());
}

bool LeidenRun::fast_local_moving(const CsrGraph& g, std::span<const float> nw, std::vector<uint32_t>& comm) {
  const uint32_t q = static_cast<uint32_t>(g.n());
  const float res = resolution_;

  std::vector<float> weight(q, 0.0f);
  std::vector<uint32_t> count(q, 0);
  for (uint32_t v = 0; v < q; ++v) {
    weight[comm[v]] += nw[v];
    ++count[comm[v]];
  }
  std::vector<uint32_t> empty;
  for (uint32_t c = 0; c < q; ++c) {
    if (count[c] == 0) empty.push_back(c);
  }

  // Every node is either queued or stable, never both, so a ring of q slots holds the queue.
  std::vector<uint32_t> ring(q);
  for (uint32_t v = 0; v < q; ++v) ring[v] = v;
  if (q >= 2) random::shuffle(rng_, ring);
  uint64_t head = 0, queued = q;
  BitSet stable(q);

  bool moved = false;
  uint64_t budget = may_cycle_ ? kCycleVisitBudget * static_cast<uint64_t>(q) : UINT64_MAX;
  while (queued > 0 && budget-- > 0) {
    const uint32_t v = ring[head];
    head = head + 1 == q ? 0 : head + 1;
    --queued;

    const float nv = nw[v];
    const uint32_t c_old = comm[v];
    weight[c_old] -= nv;
    if (--count[c_old] == 0) empty.push_back(c_old);
    const uint32_t e = empty.back();
    empty.pop_back();

    candidates_.clear();
    candidates_.push_back(e);
    seen_.set(e);
    const auto row = g.row(v);
    for (const CsrEntry& entry : row) {
      if (entry.node == v) continue;
      const uint32_t c = comm[entry.node];
      acc_[c] += entry.weight;
      if (!seen_.test(c)) {
        seen_.set(c);
        candidates_.push_back(c);
      }
    }

    // Staying is scored by the plain weight to the old community, without its penalty.
    uint32_t best = c_old;
    float best_score = acc_[c_old];
    for (uint32_t c : candidates_) {
      const float score = acc_[c] - (nv * weight[c]) * res;
      acc_[c] = 0.0f;
      seen_.reset(c);
      if (score > best_score) {
        best = c;
        best_score = score;
      }
    }

    weight[best] += nv;
    ++count[best];
    if (best != e) empty.push_back(e);
    stable.set(v);

    if (best != c_old) {
      comm[v] = best;
      moved = true;
      for (const CsrEntry& entry : row) {
        const uint32_t u = entry.node;
        if (stable.test(u) && comm[u] != best) {
          uint64_t tail = head + queued;
          if (tail >= q) tail -= q;
          ring[tail] = u;
          ++queued;
          stable.reset(u);
        }
      }
    }
  }
  return moved;
}

uint32_t LeidenRun::refine(const CsrGraph& g, std::span<const float> nw, std::span<const uint32_t> comm,
                           uint32_t n_comm, std::vector<uint32_t>& aggregate) {
  const uint32_t q = static_cast<uint32_t>(g.n());
  const float res = resolution_;
  const double beta = params_.beta;

  Groups groups;
  groups.build(comm, n_comm);

  // Refined communities are numbered by their position inside C while C is refined.
  std::vector<uint32_t> refined(q);
  std::vector<float> weight(q);  // K(T)
  std::vector<float> ext(q);     // weight from T to the rest of C
  std::vector<uint32_t> renumber(q, UINT32_MAX);
  BitSet non_singleton(q);
  std::vector<uint32_t> order;
  std::vector<double> cumulative;
  uint32_t next_id = 0;

  for (uint32_t c = 0; c < n_comm; ++c) {
    const auto members = groups.of(c);
    const uint32_t size = static_cast<uint32_t>(members.size());
    float total_weight = 0.0f;  // N(C)
    for (uint32_t p = 0; p < size; ++p) {
      const uint32_t v = members[p];
      refined[v] = p;
      weight[p] = nw[v];
      total_weight += nw[v];
      float x = 0.0f;
      for (const CsrEntry& entry : g.row(v)) {
        if (entry.node != v && comm[entry.node] == c) x += entry.weight;
      }
      ext[p] = x;
      non_singleton.reset(p);
    }
    order.assign(members.begin(), members.end());
    if (size >= 2) random::shuffle(rng_, order);

    for (const uint32_t v : order) {
      const uint32_t p = refined[v];
      if (non_singleton.test(p)) continue;
      if (!(ext[p] >= ((total_weight - weight[p]) * weight[p]) * res)) continue;

      weight[p] = 0.0f;
      candidates_.clear();
      candidates_.push_back(p);
      seen_.set(p);
      const auto row = g.row(v);
      for (const CsrEntry& entry : row) {
        if (entry.node == v || comm[entry.node] != c) continue;
        const uint32_t t = refined[entry.node];
        acc_[t] += entry.weight;
        if (!seen_.test(t)) {
          seen_.set(t);
          candidates_.push_back(t);
        }
      }

      const float nv = nw[v];
      uint32_t best = p;
      float best_gain = 0.0f;
      double total = 0.0;
      cumulative.clear();
      for (const uint32_t t : candidates_) {
        if (ext[t] >= ((total_weight - weight[t]) * weight[t]) * res) {
          const float gain = acc_[t] - (weight[t] * nv) * res;
          if (gain > best_gain) {
            best = t;
            best_gain = gain;
          }
          if (gain >= 0.0f) total += std::exp(static_cast<double>(gain) / beta);
        }
        cumulative.push_back(total);
        acc_[t] = 0.0f;
        seen_.reset(t);
      }

      uint32_t chosen = best;
      // A total of 0 (only with negative weights or resolution) leaves no weighted choice.
      if (std::isfinite(total) && total > 0.0) {
        const double r = random::unit_f64(rng_) * total;
        // The first cumulative value above r: candidates that added nothing share their
        // predecessor's value and can never be picked.
        auto it = std::upper_bound(cumulative.begin(), cumulative.end(), r);
        if (it == cumulative.end()) it = std::lower_bound(cumulative.begin(), cumulative.end(), total);
        chosen = candidates_[static_cast<size_t>(it - cumulative.begin())];
      }

      weight[chosen] += nv;
      if (chosen != p) {
        for (const CsrEntry& entry : row) {
          if (entry.node == v || comm[entry.node] != c) continue;
          if (refined[entry.node] == chosen) {
            ext[chosen] -= entry.weight;
          } else {
            ext[chosen] += entry.weight;
          }
        }
        refined[v] = chosen;
        non_singleton.set(chosen);
      }
    }

    // Number the refined communities of C by first appearance in the visiting order.
    for (const uint32_t v : order) {
      const uint32_t local = refined[v];
      if (renumber[local] == UINT32_MAX) renumber[local] = next_id++;
      refined[v] = renumber[local];
    }
    for (uint32_t p = 0; p < size; ++p) renumber[p] = UINT32_MAX;
  }

  if (next_id < q) {
    aggregate = std::move(refined);
    return next_id;
  }
  // Refinement left every node alone: aggregate the communities themselves.
  aggregate.assign(comm.begin(), comm.end());
  return n_comm;
}

void LeidenRun::aggregate(const CsrGraph& g, std::span<const float> nw, std::span<const uint32_t> comm,
                          std::span<const uint32_t> aggregate, uint32_t n_aggregates, CsrGraph& next_graph,
                          std::vector<float>& next_nw, std::vector<uint32_t>& next_comm) {
  Groups groups;
  groups.build(aggregate, n_aggregates);
  next_nw.assign(n_aggregates, 0.0f);
  next_comm.resize(n_aggregates);
  std::vector<Edge> edges;

  for (uint32_t a = 0; a < n_aggregates; ++a) {
    const auto members = groups.of(a);
    candidates_.clear();
    for (const uint32_t x : members) {
      for (const CsrEntry& entry : g.row(x)) {
        const uint32_t b = aggregate[entry.node];
        if (a < b) {
          if (!seen_.test(b)) {
            seen_.set(b);
            candidates_.push_back(b);
          }
          acc_[b] += entry.weight;
        }
      }
      next_nw[a] += nw[x];
    }
    for (const uint32_t b : candidates_) {
      edges.push_back(Edge{a, b, acc_[b]});
      acc_[b] = 0.0f;
      seen_.reset(b);
    }
    next_comm[a] = comm[members[0]];
  }
  next_graph = CsrGraph::from_valid_edges(n_aggregates, edges, INWeightType::Similarity);
}

}  // namespace

std::vector<uint64_t> find_communities(const CsrGraph& graph, const LeidenParams& params, RandomBits& rng) {
  LeidenRun run(graph, params, rng);
  return run.run();
}

std::vector<uint64_t> find_communities(const CsrGraph& graph, const LeidenParams& params) {
  RandomBits rng(random::thread_generator());
  return find_communities(graph, params, rng);
}

}  // namespace morva

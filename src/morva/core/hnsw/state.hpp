// The approximate index over one (item type, kernel) pair: the items, the kernel, the
// configuration, the layered graph, the distance cache, the proximity-edge set and the
// entry point. Built once by parallel insertion; then searched, read out, saved, loaded.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "morva/core/distance.hpp"
#include "morva/core/hnsw/config.hpp"
#include "morva/core/hnsw/graph.hpp"
#include "morva/core/hnsw/index.hpp"
#include "morva/core/hnsw/query_rows.hpp"
#include "morva/core/hnsw/sharded.hpp"
#include "morva/core/hnsw/thread_state.hpp"
#include "morva/core/knn_row.hpp"
#include "morva/core/progress.hpp"
#include "morva/core/random.hpp"
#include "morva/core/result.hpp"
#include "morva/core/version.hpp"
#include "morva/core/worker_pool.hpp"

namespace morva {

inline constexpr const char* kAlreadyBuiltText =
    "Index has already been built. Construct a new HNSWState to build again.";
inline constexpr const char* kNotBuiltText = "Index has not been built yet. Call build() before search().";

// A build inserts the first items of its insertion order one at a time, this many per
// thread of its pool, and the rest in parallel. Insertions running at the same moment do
// not see each other, so a close pair inserted together is often missed, and in a small
// graph most pairs are inserted together: over the first 64 MOSES molecules, builds on 8
// threads found on average 97% of the pairs within 0.6, some of them 55% (on 2 threads 99%,
// at worst 82%), where a serial build finds every pair. From 32 items per thread on, an
// insertion runs alongside at most a 32nd of the graph. The serial part is inserted into a
// small graph: on 8 threads it costs about 0.2% of a 100,000-molecule build.
inline constexpr uint64_t kSerialInsertionsPerThread = 32;

template <class T, class K>
  requires Distance<K, T>
class HNSWState {
 public:
  using Item = T;
  using Kernel = K;

  // Sizes the graph, the cache and the edge set for the items; refuses, before allocating
  // any of them, only more items or layers than an index can have (max_layers_for) and a
  // shard count beyond kMaxShards (checked_shard_count). A graph too large for memory fails
  // with std::bad_alloc.
  static Result<std::unique_ptr<HNSWState>> create(std::vector<T> data, K kernel, HNSWConfig config) {
    const size_t n = data.size();
    auto layers = max_layers_for(n, config.m_l);
    if (!layers) return Error{layers.error()};
    if (auto shards = checked_shard_count(config.cache_shards); !shards) return Error{shards.error()};
    HGraph graph = HGraph::with_capacity(layers.value(), n);
    return std::unique_ptr<HNSWState>(
        new HNSWState(std::move(data), std::move(kernel), config, layers.value(), std::move(graph)));
  }

  // Rebuilds a state from an index file with the caller's items and kernel. Checks the
  // version, the item count, the configuration when one is given, and that the file's
  // parts agree with each other.
  static Result<std::unique_ptr<HNSWState>> load(const std::string& path, std::vector<T> data,
                                                 const std::optional<HNSWConfig>& expected, K kernel) {
    auto read = HNSWIndex::load(path);
    if (!read) return Error{read.error()};
    HNSWIndex& x = read.value();
    const VersionTriple running = package_version();
    if (x.version != running)
      return Error{"index format mismatch: saved with morva v" + version_text(x.version) + ", running v" +
                   version_text(running) + " \u2014 one of them predates the stable index format. Rebuild the index."};
    if (x.dataset_size != data.size())
      return Error{"dataset size mismatch: index was built on " + std::to_string(x.dataset_size) + " points, got " +
                   std::to_string(data.size()) +
                   ". Consider deleting the current index to refresh it, or changing the index filepath."};
    if (expected && !(*expected == x.config))
      return Error{"Config mismatch: The current config and index config are not the same. Consider deleting the "
                   "current index to refresh it, or changing the index filepath."};
    if (auto s = check_index_consistency(x); !s) return Error{s.error()};

    const size_t n = data.size();
    std::unique_ptr<HNSWState> state(new HNSWState(std::move(data), std::move(kernel), x.config, x.max_layers,
                                                   HGraph::from_lists(std::move(x.layers), n)));
    if (x.entry_point) state->entry_point_.try_update(x.entry_point->level, x.entry_point->node);
    for (const auto& e : x.proximity_edges) state->edge_set_.insert(e.a, e.b, e.distance);
    state->is_built_ = x.is_built;
    return state;
  }

  HNSWState(const HNSWState&) = delete;
  HNSWState& operator=(const HNSWState&) = delete;

  const HNSWConfig& config() const { return config_; }
  uint64_t max_layers() const { return max_layers_; }
  bool is_built() const { return is_built_; }
  size_t size() const { return data_.size(); }
  const HGraph& graph() const { return graph_; }
  HGraph& graph() { return graph_; }
  std::optional<EntryNode> entry_point() const { return entry_point_.get(); }

  // ---- distances and proximity edges ----------------------------------------------------

  // The only road by which a build evaluates the kernel: cached, and recorded as a
  // proximity edge when strictly below the threshold. The lower id's item is always the
  // kernel's first argument.
  float distance(uint32_t a, uint32_t b) {
    const uint32_t lo = std::min(a, b), hi = std::max(a, b);
    require(lo < data_.size() && hi < data_.size(), "index out of range: item id outside the dataset");
    if (cache_.enabled())
      if (auto hit = cache_.get(lo, hi)) return *hit;
    return compute(lo, hi);
  }

  // With the cache on, the distance between the item being inserted with `s` (if any)
  // and another comes first from the insertion's own memo, and a pair with the inserted
  // item computed for the first time in this insertion is not looked up in the shared
  // cache: only a concurrent insertion that met the new item could have put it there.
  // Otherwise (and with the cache off, where every call runs the kernel) `distance`.
  float distance(uint32_t a, uint32_t b, ScratchBuffers& s) {
    if (!cache_.enabled() || s.inserted == ScratchBuffers::kNoItem || (a != s.inserted && b != s.inserted))
      return distance(a, b);
    const uint32_t other = a == s.inserted ? b : a;
    if (const float* known = s.inserted_distances.find(other)) return *known;
    const uint32_t lo = std::min(a, b), hi = std::max(a, b);
    require(hi < data_.size(), "index out of range: item id outside the dataset");
    const float d = compute(lo, hi);
    s.inserted_distances.put(other, d);
    return d;
  }

  std::optional<std::vector<ProximityEdge>> edges() const {
    if (!config_.keep_all_edges) return std::nullopt;
    return edge_set_.iter_all();
  }

  // ---- build ----------------------------------------------------------------------------

  Status build(const std::optional<ProgressMeter>& progress) {
    if (is_built_) return Error{kAlreadyBuiltText};
    const size_t n = data_.size();
    std::vector<uint32_t> order(n);
    std::iota(order.begin(), order.end(), uint32_t{0});
    if (config_.shuffle && n >= 2) random::shuffle(index_thread_rng(), order);

    auto insert_one = [&](uint32_t q) {
      auto scratch = insert_scratch_slot().borrow(n, config_.ef_construction, config_.m_max0);
      insert_parallel(q, *scratch, index_thread_rng());
      if (progress) progress->inc(1);
    };
    // The first items one at a time (kSerialInsertionsPerThread), the rest in parallel.
    const size_t serial = static_cast<size_t>(
        std::min<uint64_t>(n, kSerialInsertionsPerThread * pool_thread_count(config_.n_threads)));
    auto insert_rest = [&] {
      tbb::parallel_for(tbb::blocked_range<size_t>(serial, n, 1), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i) insert_one(order[i]);
      });
    };
    auto insert_prefix = [&] {
      require(n > 0, "index out of range: the dataset is empty, there is no item 0 to insert");
      for (size_t i = 0; i < serial; ++i) insert_one(order[i]);
    };
    if (config_.n_threads != 0) {
      with_worker_pool(config_.n_threads, [&] {
        insert_prefix();
        insert_rest();
      });
    } else {
      insert_prefix();
      worker_pool(0)->execute(insert_rest);
    }
    link_unreachable_items();
    is_built_ = true;
    return success();
  }

  void insert_parallel(uint32_t q, ScratchBuffers& s, random::SeedableGenerator& rng) {
    s.ensure_capacity(data_.size());
    const std::optional<EntryNode> ep = entry_point_.get();
    const uint64_t level = draw_level(rng.next_u64(), config_.m_l, max_layers_);
    if (!ep) {
      entry_point_.try_update(level, q);
      s.clear();
      return;
    }
    const float t = config_.proximity_threshold;
    s.inserted = q;
    s.inserted_distances.clear();
    auto dist_to_q = [&](uint32_t e) { return distance(e, q, s); };
    s.nearest_neighbors.push(Candidate{ep->node, distance(q, ep->node, s)});
    for (uint64_t lc = ep->level; lc > level; --lc)
      search_layer(dist_to_q, lc, config_.ef_init, config_.strict_ef, t, s);

    for (uint64_t lc = std::min(ep->level, level) + 1; lc-- > 0;) {
      search_layer(dist_to_q, lc, config_.ef_construction, config_.strict_ef, t, s);
      s.candidate_ids.clear();
      for (const Candidate& c : s.nearest_neighbors.storage()) s.candidate_ids.push_back(c.id);
      s.selected.clear();
      choose(q, lc, config_.m, s.candidate_ids, s);
      for (uint32_t r : s.selected) graph_.add_edge(lc, r, q);

      s.candidate_ids.assign(s.selected.begin(), s.selected.end());
      for (uint32_t r : s.candidate_ids) {
        const uint64_t cap = lc > 0 ? config_.m_max : config_.m_max0;
        if (graph_.neighbors_len(lc, r) <= cap) continue;
        // Another insertion may link to r between the snapshot and the replacement; its
        // link would be lost (and an item whose every in-link is lost can no longer be
        // found), so a replacement from an outdated snapshot is chosen again.
        for (;;) {
          const uint32_t version = graph_.neighbors_snapshot_versioned(lc, r, s.neighbors_buffer);
          if (s.neighbors_buffer.size() <= cap) break;
          s.selected.clear();
          choose(r, lc, cap, s.neighbors_buffer, s);
          if (graph_.set_neighbourhood_if_unchanged(lc, r, s.selected, version)) break;
        }
      }
      s.candidate_ids.clear();
    }
    entry_point_.try_update(level, q);
    s.clear();
  }

  // Concurrent insertions can leave an item without any in-link on layer 0: early in a
  // build many items see only the entry point, and pruning a crowded list may drop the
  // only link to one of them. No search could find such an item, so after the parallel
  // insertions each one is linked to the nearest item a search from the entry point finds.
  // Only where insertion itself would link the item: with m = 0 the selection chooses
  // nothing, except that the threshold rule still takes candidates within the threshold.
  void link_unreachable_items() {
    const size_t n = data_.size();
    const std::optional<EntryNode> ep = entry_point_.get();
    if (!ep || n < 2) return;
    if (config_.m == 0 && !config_.threshold_based_neighbourhood) return;
    std::vector<char> reached(n, 0);
    std::vector<uint32_t> stack, list;
    auto mark_from = [&](uint32_t start) {
      if (reached[start]) return;
      reached[start] = 1;
      stack.push_back(start);
      while (!stack.empty()) {
        const uint32_t x = stack.back();
        stack.pop_back();
        graph_.neighbors_snapshot(0, x, list);
        for (uint32_t y : list)
          if (!reached[y]) {
            reached[y] = 1;
            stack.push_back(y);
          }
      }
    };
    mark_from(ep->node);
    const float t = config_.proximity_threshold;
    for (uint32_t u = 0; u < n; ++u) {
      if (reached[u]) continue;
      auto s = insert_scratch_slot().borrow(n, config_.ef_construction, config_.m_max0);
      s->ensure_capacity(n);
      auto dist_to_u = [&](uint32_t e) { return distance(e, u); };
      const Candidate entry{ep->node, distance(u, ep->node)};
      s->nearest_neighbors.push(entry);
      for (uint64_t lc = ep->level; lc >= 1; --lc) search_layer(dist_to_u, lc, config_.ef_construction, false, t, *s);
      search_layer(dist_to_u, 0, config_.ef_construction, config_.strict_ef, t, *s);
      Candidate best = entry;
      bool found = false;
      for (const Candidate& c : s->nearest_neighbors.storage())
        if (c.id != u && reached[c.id] && (!found || total_order_key(c.distance) < total_order_key(best.distance))) {
          best = c;
          found = true;
        }
      s->clear();
      if (config_.m == 0 && best.distance > t) continue;  // the threshold rule would not take it
      graph_.add_edge(0, best.id, u);
      mark_from(u);
    }
  }

  // ---- query search ---------------------------------------------------------------------

  Result<std::vector<KnnRow>> parallel_search(std::span<const T> queries, uint64_t k, uint64_t ef, uint64_t threads,
                                              const std::optional<ProgressMeter>& progress) const {
    if (!is_built_) return Error{kNotBuiltText};
    query_rows();
    std::vector<KnnRow> rows(queries.size());
    with_worker_pool(threads, [&] {
      tbb::parallel_for(tbb::blocked_range<size_t>(0, queries.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i) {
          auto scratch = search_scratch_slot().borrow(data_.size(), ef, config_.m_max);
          const std::vector<Candidate> found = search(queries[i], k, ef, *scratch);
          KnnRow& row = rows[i];
          row.reserve(found.size());
          for (const Candidate& c : found) row.emplace_back(c.id, c.distance);
          if (progress) progress->inc(1);
        }
      });
    });
    return rows;
  }

  // Nearest first, at most k. The query is the kernel's first argument; nothing is cached
  // or recorded.
  std::vector<Candidate> search(const T& query, uint64_t k, uint64_t ef, ScratchBuffers& s) const {
    const std::optional<EntryNode> ep = entry_point_.get();
    if (!ep) return {};
    s.ensure_capacity(data_.size());
    require(ep->node < data_.size(), "index out of range: entry point outside the dataset");
    const auto measure = query_rows().query(query);
    const float t = config_.proximity_threshold;
    s.nearest_neighbors.push(Candidate{ep->node, measure.distance(ep->node)});
    for (uint64_t layer = ep->level; layer >= 1; --layer) search_layer_query(measure, layer, ef, false, t, s);
    search_layer_query(measure, 0, ef, config_.strict_ef, t, s);
    std::vector<Candidate> found;
    found.reserve(s.nearest_neighbors.size());
    while (auto c = s.nearest_neighbors.pop()) found.push_back(*c);
    s.clear();
    std::reverse(found.begin(), found.end());
    if (k < found.size()) found.resize(static_cast<size_t>(k));
    return found;
  }

  // ---- snapshot -------------------------------------------------------------------------

  HNSWIndex index() const {
    HNSWIndex x;
    x.version = package_version();
    x.dataset_size = data_.size();
    x.layers.reserve(graph_.layer_count());
    for (size_t l = 0; l < graph_.layer_count(); ++l) x.layers.push_back(copy_layer(l));
    x.entry_point = entry_point_.get();
    x.config = config_;
    x.max_layers = max_layers_;
    x.proximity_edges = edge_set_.iter_all();
    x.is_built = is_built_;
    return x;
  }

  Result<NeighbourLists> get_layer(uint64_t i) const {
    if (i >= graph_.layer_count()) return Error{layer_out_of_range_text(i, graph_.layer_count())};
    return copy_layer(static_cast<size_t>(i));
  }

  Status save(const std::string& path) const { return index().save(path); }

  // ---- layer search and neighbour selection (exposed for tests) --------------------------

  // Beam search of one layer around whatever `dist` measures from, starting from and
  // updating s.nearest_neighbors (W). W grows past ef while its furthest member lies below
  // the threshold, unless strict_ef.
  template <class Dist>
  void search_layer(Dist&& dist, uint64_t layer, uint64_t ef, bool strict_ef, float threshold,
                    ScratchBuffers& s) const {
    seed_frontier(s);
    while (const auto c = next_to_expand(s)) {
      graph_.neighbors_snapshot(layer, c->id, s.neighbors_buffer);
      // In an insertion, each new pair's distance goes into the cache: start loading the
      // lines it will write.
      if (s.inserted != ScratchBuffers::kNoItem && cache_.enabled())
        for (uint32_t e : s.neighbors_buffer)
          if (e < data_.size() && !s.visited.test(e))
            cache_.prefetch(std::min(e, s.inserted), std::max(e, s.inserted), true);
      for (uint32_t e : s.neighbors_buffer) {
        if (s.visited.test_and_set(e)) continue;
        offer(Candidate{e, dist(e)}, ef, strict_ef, threshold, s);
      }
    }
    end_layer(s);
  }

  // search_layer for a query from outside the dataset, measured by `query` (a QueryRows
  // query): no cache and no proximity edges. A finished index is read in place, without
  // locks; the unvisited neighbours of an expanded item are all requested from memory
  // before their distances are taken, then offered to W in list order.
  template <class Query>
  void search_layer_query(const Query& query, uint64_t layer, uint64_t ef, bool strict_ef, float threshold,
                          ScratchBuffers& s) const {
    seed_frontier(s);
    while (const auto c = next_to_expand(s)) {
      // The frontier's new nearest is likely the next item to expand: its list is
      // requested now and read in place once its slot has arrived.
      const Candidate* next = s.candidates.top();
      std::span<const uint32_t> list;
      if (is_built_) {
        if (next) graph_.prefetch_slot(layer, next->id);
        list = graph_.neighbors_frozen(layer, c->id);
      } else {
        graph_.neighbors_snapshot(layer, c->id, s.neighbors_buffer);
        list = s.neighbors_buffer;
      }
      // Sized to the longest list met (no call per id); the first `fresh` entries are this item's.
      if (s.fresh_ids.size() < list.size()) {
        s.fresh_ids.resize(list.size());
        s.fresh_distances.resize(list.size());
      }
      size_t fresh = 0;
      for (uint32_t e : list) {
        if (s.visited.test_and_set(e)) continue;
        require(e < data_.size(), "index out of range: item id outside the dataset");
        query.prefetch(e);
        s.fresh_ids[fresh++] = e;
      }
      for (size_t i = 0; i < fresh; ++i) s.fresh_distances[i] = query.distance(s.fresh_ids[i]);
      if (is_built_ && next) graph_.prefetch_frozen(layer, next->id);
      for (size_t i = 0; i < fresh; ++i)
        offer(Candidate{s.fresh_ids[i], s.fresh_distances[i]}, ef, strict_ef, threshold, s);
    }
    end_layer(s);
  }

  // The diversity heuristic: appends up to m of `ids` (and, with extend_candidates, their
  // neighbours) to s.selected. With `threshold_rule`, on layer 0, candidates within the
  // threshold pass the count limit.
  void select_neighbors(uint32_t q, uint64_t layer, uint64_t m, std::span<const uint32_t> ids, ScratchBuffers& s,
                        bool threshold_rule = false) {
    const float t = config_.proximity_threshold;
    for (uint32_t c : ids) prefetch_distance(q, c, s);
    for (uint32_t c : ids) {
      s.candidates.push(Candidate{c, distance(q, c, s)});
      s.visited.set(c);
    }
    if (config_.extend_candidates) {
      s.visited.set(q);
      for (uint32_t c : ids) {
        graph_.neighbors_snapshot(layer, c, s.extension_buffer);
        for (uint32_t e : s.extension_buffer)
          if (!s.visited.test_and_set(e)) s.candidates.push(Candidate{e, distance(q, e, s)});
        s.extension_buffer.clear();
      }
    }
    std::vector<uint32_t>& r = s.selected;
    while (auto e = s.candidates.pop()) {
      if (r.size() >= m && (!threshold_rule || e->distance > t)) break;
      // The next candidate is tested against the same selection (plus e, if e is taken):
      // start loading its pairs now, so that their look-ups wait while e is tested.
      const Candidate* next = s.candidates.top();
      if (r.empty()) {
        r.push_back(e->id);
        if (next) prefetch_distance(next->id, e->id, s);
        continue;
      }
      if (next)
        for (uint32_t x : r) prefetch_distance(next->id, x, s);
      float dmin = FLT_MAX;
      for (uint32_t x : r) {
        const float d = distance(e->id, x, s);
        if (d < dmin) dmin = d;
      }
      if (dmin > e->distance) {
        r.push_back(e->id);
        if (next) prefetch_distance(next->id, e->id, s);
      } else {
        s.discarded.push(*e);
      }
    }
    if (config_.keep_pruned_connections) {
      while (auto e = s.discarded.pop()) {
        if (r.size() >= m && (!threshold_rule || e->distance >= t)) break;
        r.push_back(e->id);
      }
    }
    s.candidates.clear();
    s.discarded.clear();
    s.visited.clear();
  }

  void select_threshold_neighbors(uint32_t q, uint64_t m, std::span<const uint32_t> ids, ScratchBuffers& s) {
    select_neighbors(q, 0, m, ids, s, true);
  }

  // The m nearest to x among ids, nearest first.
  void select_nearest(uint32_t x, uint64_t m, std::span<const uint32_t> ids, ScratchBuffers& s) {
    for (uint32_t id : ids) prefetch_distance(x, id, s);
    for (uint32_t id : ids) s.candidates.push(Candidate{id, distance(x, id, s)});
    while (s.selected.size() < m) {
      auto c = s.candidates.pop();
      if (!c) break;
      s.selected.push_back(c->id);
    }
    s.candidates.clear();
  }

 private:
  HNSWState(std::vector<T> data, K kernel, const HNSWConfig& config, uint64_t max_layers, HGraph graph)
      : data_(std::move(data)),
        kernel_(std::move(kernel)),
        config_(config),
        graph_(std::move(graph)),
        cache_(config.cache_capacity, config.cache_shards),
        edge_set_(config.cache_shards),
        max_layers_(max_layers) {}

  // ---- steps of a layer search ------------------------------------------------------------

  // The frontier starts as W, whose members count as visited.
  static void seed_frontier(ScratchBuffers& s) {
    for (const Candidate& c : s.nearest_neighbors.storage()) {
      s.candidates.push(c);
      s.visited.set(c.id);
    }
  }

  // The nearest candidate of the frontier, or nothing once the frontier is empty or its
  // nearest lies beyond W's furthest member.
  static std::optional<Candidate> next_to_expand(ScratchBuffers& s) {
    const std::optional<Candidate> c = s.candidates.pop();
    if (!c) return std::nullopt;
    const Candidate* furthest = s.nearest_neighbors.top();
    require(furthest != nullptr, "nearest_neighbors should always be non-empty");
    if (c->distance > furthest->distance) return std::nullopt;
    return c;
  }

  // A newly visited item enters W and the frontier when nearer than W's furthest member or
  // while W holds fewer than ef; W is trimmed back to ef when strict_ef is set or when its
  // furthest distance before the push was at or above the threshold.
  static void offer(Candidate c, uint64_t ef, bool strict_ef, float threshold, ScratchBuffers& s) {
    MaxHeap& w = s.nearest_neighbors;
    const Candidate* top = w.top();
    require(top != nullptr, "nearest_neighbors should be non-empty");
    const float f = top->distance;
    if (c.distance < f || w.size() < ef) {
      s.candidates.push(c);
      w.push(c);
      if ((strict_ef || f >= threshold) && w.size() > ef) w.pop();
    }
  }

  static void end_layer(ScratchBuffers& s) {
    s.candidates.clear();
    s.visited.clear();
    s.neighbors_buffer.clear();
  }

  // The items laid out for query searches, made by the first search.
  const QueryRows<T, K>& query_rows() const {
    std::call_once(query_rows_made_, [&] { query_rows_.emplace(make_query_rows(std::span<const T>(data_), kernel_)); });
    return *query_rows_;
  }

  // Starts loading the cache line that `distance(a, b, s)` will look at, so that the
  // look-ups of a whole neighbour list wait for memory once rather than once each.
  void prefetch_distance(uint32_t a, uint32_t b, const ScratchBuffers& s) const {
    if (!cache_.enabled() || a == s.inserted || b == s.inserted) return;
    cache_.prefetch(std::min(a, b), std::max(a, b));
  }

  // A kernel call for the pair (lo, hi), cached and recorded.
  float compute(uint32_t lo, uint32_t hi) {
    const float d = kernel_.call(data_[lo], data_[hi]);
    if (cache_.enabled()) cache_.insert(lo, hi, d);
    // A pair of equal ids (an id listed twice in a neighbour list meets itself in the
    // diversity test) is no proximity edge.
    if (config_.keep_all_edges && d < config_.proximity_threshold && lo != hi) edge_set_.insert(lo, hi, d);
    return d;
  }

  // Neighbours of x on layer lc chosen among ids into s.selected, by the configured rule.
  void choose(uint32_t x, uint64_t lc, uint64_t count, std::span<const uint32_t> ids, ScratchBuffers& s) {
    if (lc == 0 && config_.threshold_based_neighbourhood) select_threshold_neighbors(x, count, ids, s);
    else if (config_.use_heuristic) select_neighbors(x, lc, count, ids, s);
    else select_nearest(x, count, ids, s);
  }

  NeighbourLists copy_layer(size_t l) const {
    NeighbourLists layer(data_.size());
    for (size_t i = 0; i < data_.size(); ++i) graph_.neighbors_snapshot(l, static_cast<uint32_t>(i), layer[i]);
    return layer;
  }

  std::vector<T> data_;
  K kernel_;
  HNSWConfig config_;
  HGraph graph_;
  ShardedCache cache_;
  ShardedEdgeSet edge_set_;
  EntryPoint entry_point_;
  uint64_t max_layers_;
  bool is_built_ = false;
  mutable std::once_flag query_rows_made_;
  mutable std::optional<QueryRows<T, K>> query_rows_;
};

}  // namespace morva

// The shared structures of the approximate index: the layered graph with one lock per
// neighbour list, the entry point, the search candidate with its two heap kinds, and one
// thread's search buffers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <utility>
#include <vector>

#include "morva/core/errors.hpp"
#include "morva/core/hnsw/distance_memo.hpp"
#include "morva/core/hnsw/rw_lock.hpp"
#include "morva/core/knn_row.hpp"

namespace morva {

// ---- layered graph ----------------------------------------------------------------------

// `layers` layers of one neighbour list per item. The graph enforces nothing on the lists
// (no duplicate check, no symmetry, no length limit): insertion applies the degree limits.
class HGraph {
 public:
  struct Slot {
    mutable RwSpinLock lock;
    uint32_t version = 0;  // changes with every write to the list
    std::vector<uint32_t> ids;
  };

  HGraph() = default;
  static HGraph with_capacity(size_t layers, size_t n) {
    HGraph g;
    g.n_ = n;
    g.layers_.reserve(layers);
    for (size_t l = 0; l < layers; ++l) g.layers_.push_back(std::make_unique<Slot[]>(n));
    return g;
  }
  // A graph over the given lists, one vector of per-item lists per layer (all of length n).
  static HGraph from_lists(std::vector<std::vector<std::vector<uint32_t>>> lists, size_t n) {
    HGraph g = with_capacity(lists.size(), n);
    for (size_t l = 0; l < lists.size(); ++l)
      for (size_t i = 0; i < n; ++i) g.layers_[l][i].ids = std::move(lists[l][i]);
    return g;
  }

  size_t layer_count() const { return layers_.size(); }
  size_t node_count() const { return n_; }

  size_t neighbors_len(size_t layer, uint32_t node) const {
    const Slot& s = slot(layer, node);
    std::shared_lock guard(s.lock);
    return s.ids.size();
  }

  void neighbors_snapshot(size_t layer, uint32_t node, std::vector<uint32_t>& out) const {
    const Slot& s = slot(layer, node);
    std::shared_lock guard(s.lock);
    out.assign(s.ids.begin(), s.ids.end());
  }

  // The list itself, read without its lock: only for a finished index, which no insertion
  // changes any more.
  std::span<const uint32_t> neighbors_frozen(size_t layer, uint32_t node) const { return slot(layer, node).ids; }

  // Start loading a list's slot; then, once the slot is in cache, the list of a finished index.
  void prefetch_slot(size_t layer, uint32_t node) const { __builtin_prefetch(&slot(layer, node)); }
  void prefetch_frozen(size_t layer, uint32_t node) const {
    const std::vector<uint32_t>& ids = slot(layer, node).ids;
    if (!ids.empty()) __builtin_prefetch(ids.data());
    if (ids.size() > 16) __builtin_prefetch(ids.data() + 16);
  }

  // The same copy, with the list's version at that moment.
  uint32_t neighbors_snapshot_versioned(size_t layer, uint32_t node, std::vector<uint32_t>& out) const {
    const Slot& s = slot(layer, node);
    std::shared_lock guard(s.lock);
    out.assign(s.ids.begin(), s.ids.end());
    return s.version;
  }

  void set_neighbourhood(size_t layer, uint32_t node, std::span<const uint32_t> ids) {
    Slot& s = slot(layer, node);
    std::unique_lock guard(s.lock);
    s.ids.assign(ids.begin(), ids.end());
    ++s.version;
  }

  // Replaces the list only if nobody wrote to it since the snapshot of `version`; a
  // replacement computed from an outdated snapshot would drop the links added meanwhile.
  bool set_neighbourhood_if_unchanged(size_t layer, uint32_t node, std::span<const uint32_t> ids, uint32_t version) {
    Slot& s = slot(layer, node);
    std::unique_lock guard(s.lock);
    if (s.version != version) return false;
    s.ids.assign(ids.begin(), ids.end());
    ++s.version;
    return true;
  }

  // Links a and b both ways; the lower id's list is locked first. No self-edges.
  void add_edge(size_t layer, uint32_t a, uint32_t b) {
    if (a == b) return;
    const uint32_t lo = std::min(a, b), hi = std::max(a, b);
    Slot& lo_slot = slot(layer, lo);
    std::unique_lock lo_guard(lo_slot.lock);
    Slot& hi_slot = slot(layer, hi);
    std::unique_lock hi_guard(hi_slot.lock);
    lo_slot.ids.push_back(hi);
    hi_slot.ids.push_back(lo);
    ++lo_slot.version;
    ++hi_slot.version;
  }

 private:
  [[gnu::always_inline]] Slot& slot(size_t layer, uint32_t node) {
    require(layer < layers_.size() && node < n_, "index out of range: no such layer or node in the index graph");
    return layers_[layer][node];
  }
  const Slot& slot(size_t layer, uint32_t node) const { return const_cast<HGraph*>(this)->slot(layer, node); }

  size_t n_ = 0;
  std::vector<std::unique_ptr<Slot[]>> layers_;
};

// ---- entry point ------------------------------------------------------------------------

struct EntryNode {
  uint32_t node;
  uint64_t level;
  friend bool operator==(const EntryNode&, const EntryNode&) = default;
};

class EntryPoint {
 public:
  std::optional<EntryNode> get() const {
    std::lock_guard guard(mutex_);
    return entry_;
  }
  // Takes (node, level) when empty or when `level` is strictly higher than the stored one.
  void try_update(uint64_t level, uint32_t node) {
    std::lock_guard guard(mutex_);
    if (!entry_ || level > entry_->level) entry_ = EntryNode{node, level};
  }

 private:
  mutable std::mutex mutex_;
  std::optional<EntryNode> entry_;
};

// ---- candidates and heaps ---------------------------------------------------------------

struct Candidate {
  uint32_t id;
  float distance;
};

// Binary heaps of candidates ordered by distance alone, under the IEEE total order.
// MinFirst = true: the top is the nearest; false: the top is the furthest.
template <bool MinFirst>
class CandidateHeap {
 public:
  void reserve(size_t n) { items_.reserve(n); }
  void push(Candidate c) {
    items_.push_back(c);
    std::push_heap(items_.begin(), items_.end(), Below{});
  }
  std::optional<Candidate> pop() {
    if (items_.empty()) return std::nullopt;
    std::pop_heap(items_.begin(), items_.end(), Below{});
    Candidate c = items_.back();
    items_.pop_back();
    return c;
  }
  const Candidate* top() const { return items_.empty() ? nullptr : &items_.front(); }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }
  // Members in storage order.
  std::span<const Candidate> storage() const { return items_; }

 private:
  // The heap's "less": the element that must end below the other (a type of its own, so
  // that the heap algorithms inline it).
  struct Below {
    bool operator()(const Candidate& a, const Candidate& b) const {
      if constexpr (MinFirst) return total_order_key(a.distance) > total_order_key(b.distance);
      else return total_order_key(a.distance) < total_order_key(b.distance);
    }
  };
  std::vector<Candidate> items_;
};

using MinHeap = CandidateHeap<true>;
using MaxHeap = CandidateHeap<false>;

// ---- visited set and scratch ------------------------------------------------------------

// One bit per item id. Clearing zeroes the words touched since the last clear, so a search
// starts from a clean set without allocating.
class VisitedSet {
 public:
  explicit VisitedSet(size_t n = 0) : bits_(n), words_((n + 63) / 64, 0) {}
  size_t size() const { return bits_; }
  void grow(size_t n) {
    if (n <= bits_) return;
    bits_ = n;
    words_.resize((n + 63) / 64, 0);
  }
  // Sets the bit; returns whether it was already set.
  [[gnu::always_inline]] bool test_and_set(uint32_t id) {
    require(id < bits_, "index out of range: id outside the visited set");
    const size_t i = id / 64;
    if (i < dirty_begin_) dirty_begin_ = i;
    if (i >= dirty_end_) dirty_end_ = i + 1;
    uint64_t& w = words_[i];
    const uint64_t mask = uint64_t{1} << (id % 64);
    const bool was = (w & mask) != 0;
    w |= mask;
    return was;
  }
  void set(uint32_t id) { test_and_set(id); }
  [[gnu::always_inline]] bool test(uint32_t id) const {
    require(id < bits_, "index out of range: id outside the visited set");
    return (words_[id / 64] >> (id % 64)) & 1u;
  }
  void clear() {
    if (dirty_begin_ < dirty_end_)
      std::fill(words_.begin() + static_cast<std::ptrdiff_t>(dirty_begin_),
                words_.begin() + static_cast<std::ptrdiff_t>(dirty_end_), 0);
    dirty_begin_ = SIZE_MAX;
    dirty_end_ = 0;
  }
  bool none() const {
    return std::all_of(words_.begin(), words_.end(), [](uint64_t w) { return w == 0; });
  }

 private:
  size_t bits_;
  std::vector<uint64_t> words_;
  size_t dirty_begin_ = SIZE_MAX, dirty_end_ = 0;  // word range that may hold set bits
};

// One thread's work buffers, lent to one insertion or query at a time and left cleared.
struct ScratchBuffers {
  MinHeap candidates;
  MinHeap discarded;
  MaxHeap nearest_neighbors;
  std::vector<uint32_t> selected;
  std::vector<uint32_t> candidate_ids;
  std::vector<uint32_t> neighbors_buffer;
  std::vector<uint32_t> extension_buffer;
  // A query search's unvisited neighbours of one expanded item, and their distances.
  std::vector<uint32_t> fresh_ids;
  std::vector<float> fresh_distances;
  VisitedSet visited;
  // The item being inserted with these buffers, and its distances so far.
  static constexpr uint32_t kNoItem = UINT32_MAX;
  uint32_t inserted = kNoItem;
  DistanceMemo inserted_distances;

  // The reservations are capped at n: no beam or selection holds more than the items
  // (the buffers still grow if a later user needs more), so a huge ef or degree limit
  // reserves no more than a small one that the items cannot fill.
  static ScratchBuffers with_capacity(size_t n, size_t heap_capacity, size_t list_capacity) {
    const size_t heap = std::min(heap_capacity, n), list = std::min(list_capacity, n);
    ScratchBuffers s;
    s.visited = VisitedSet(n);
    s.candidates.reserve(heap);
    s.discarded.reserve(heap);
    s.nearest_neighbors.reserve(heap);
    s.selected.reserve(list);
    s.candidate_ids.reserve(list);
    return s;
  }
  void ensure_capacity(size_t n) { visited.grow(n); }
  void clear() {
    visited.clear();
    candidates.clear();
    discarded.clear();
    nearest_neighbors.clear();
    selected.clear();
    candidate_ids.clear();
    neighbors_buffer.clear();
    extension_buffer.clear();
    fresh_ids.clear();
    fresh_distances.clear();
    inserted = kNoItem;
    inserted_distances.clear();
  }
};

// A thread's scratch slot: made on first use with the first user's capacities, kept for the
// thread's lifetime, lent to one user at a time.
class ScratchSlot {
 public:
  class Loan {
   public:
    explicit Loan(ScratchSlot& slot) : slot_(&slot) {}
    Loan(Loan&& o) noexcept : slot_(std::exchange(o.slot_, nullptr)) {}
    Loan(const Loan&) = delete;
    ~Loan() {
      if (!slot_) return;
      // A user that failed half-way leaves its buffers dirty.
      if (std::uncaught_exceptions() > 0) slot_->buffers_->clear();
      slot_->lent_ = false;
    }
    ScratchBuffers& operator*() const { return *slot_->buffers_; }
    ScratchBuffers* operator->() const { return &*slot_->buffers_; }

   private:
    ScratchSlot* slot_;
  };

  Loan borrow(size_t n, size_t heap_capacity, size_t list_capacity) {
    require(!lent_, "already borrowed: the thread's scratch buffers are in use");
    if (!buffers_) buffers_ = ScratchBuffers::with_capacity(n, heap_capacity, list_capacity);
    lent_ = true;
    return Loan(*this);
  }

 private:
  std::optional<ScratchBuffers> buffers_;
  bool lent_ = false;
};

// The calling thread's slots: one for insertion, one for search.
ScratchSlot& insert_scratch_slot();
ScratchSlot& search_scratch_slot();

}  // namespace morva

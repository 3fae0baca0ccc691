// The answer to one nearest-neighbour query: up to k (item index, distance) pairs in
// ascending order of distance, equal distances in ascending order of index.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

namespace morva {

using KnnRow = std::vector<std::pair<uint64_t, float>>;

// Key of the IEEE 754 total order: -NaN < -inf < negatives < -0 < +0 < positives < +inf
// < +NaN, as a plain signed integer comparison.
inline int32_t total_order_key(float value) {
  int32_t x = std::bit_cast<int32_t>(value);
  return x ^ static_cast<int32_t>(static_cast<uint32_t>(x >> 31) >> 1);
}

// The order of a row: distance in the total order, then index.
inline bool knn_before(int32_t key_a, uint64_t index_a, int32_t key_b, uint64_t index_b) {
  return key_a != key_b ? key_a < key_b : index_a < index_b;
}

// Sorts a row by distance in the total order, equal distances by index.
inline void sort_knn_row(KnnRow& row) {
  std::sort(row.begin(), row.end(), [](const auto& a, const auto& b) {
    return knn_before(total_order_key(a.second), a.first, total_order_key(b.second), b.first);
  });
}

// Keeps the k first (index, distance) pairs of a row offered in increasing index order,
// without holding or sorting the whole row: a max-heap of the k best so far, whose top is
// the entry that leaves first. A later index at an equal distance never displaces an
// entry, so the result is the k first entries of the row sorted as sort_knn_row does.
class KnnSelector {
 public:
  explicit KnnSelector(uint64_t k, uint64_t expected = 0) : k_(k) {
    heap_.reserve(static_cast<size_t>(std::min(k, expected)));
  }

  bool full() const { return heap_.size() == k_; }
  // The distance key an offer must beat once the selector is full.
  int32_t worst_key() const { return heap_.front().key; }

  void offer(uint64_t index, float distance) {
    const int32_t key = total_order_key(distance);
    if (heap_.size() < k_) {
      heap_.push_back({key, index, distance});
      std::push_heap(heap_.begin(), heap_.end(), before);
    } else if (k_ > 0 && key < heap_.front().key) {
      std::pop_heap(heap_.begin(), heap_.end(), before);
      heap_.back() = {key, index, distance};
      std::push_heap(heap_.begin(), heap_.end(), before);
    }
  }

  KnnRow finish() {
    std::sort(heap_.begin(), heap_.end(), before);
    KnnRow row;
    row.reserve(heap_.size());
    for (const auto& e : heap_) row.emplace_back(e.index, e.distance);
    heap_.clear();
    return row;
  }

 private:
  struct Entry {
    int32_t key;
    uint64_t index;
    float distance;
  };
  static bool before(const Entry& a, const Entry& b) { return knn_before(a.key, a.index, b.key, b.index); }

  uint64_t k_;
  std::vector<Entry> heap_;
};

}  // namespace morva

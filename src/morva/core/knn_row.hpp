// The answer to one nearest-neighbour query: up to k (item index, distance) pairs in
// ascending order of distance.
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

// Sorts by distance in the total order; equal distances end up in no particular order.
inline void sort_knn_row(KnnRow& row) {
  std::sort(row.begin(), row.end(), [](const auto& a, const auto& b) {
    return total_order_key(a.second) < total_order_key(b.second);
  });
}

}  // namespace morva

// How a query search measures its query against the indexed items: through rows that the
// kernel lays out for the purpose when it offers them (`kernel.query_rows(items)`), else by
// one kernel call per item. Either way a distance is kernel.call(query, item), bit for bit,
// and `prefetch(i)` only starts loading what `distance(i)` will read.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <utility>

#include "morva/core/distance.hpp"

namespace morva {

template <class K, class T>
concept QueryRowsKernel = requires(const K& kernel, std::span<const T> items, const T& q, uint32_t i) {
  { kernel.query_rows(items).query(q).distance(i) } -> std::same_as<float>;
  kernel.query_rows(items).query(q).prefetch(i);
};

// The rows of a kernel that offers none: the items themselves, one kernel call per
// distance. Holds the items and the kernel by reference.
template <class T, class K>
  requires Distance<K, T>
class KernelCallRows {
 public:
  KernelCallRows(std::span<const T> items, const K& kernel) : items_(items), kernel_(&kernel) {}

  class Query {
   public:
    Query(const KernelCallRows& rows, const T& q) : rows_(&rows), q_(&q) {}
    void prefetch(uint32_t i) const { __builtin_prefetch(&rows_->items_[i]); }
    float distance(uint32_t i) const { return rows_->kernel_->call(*q_, rows_->items_[i]); }

   private:
    const KernelCallRows* rows_;
    const T* q_;
  };
  Query query(const T& q) const { return Query(*this, q); }

 private:
  std::span<const T> items_;
  const K* kernel_;
};

template <class T, class K>
auto make_query_rows(std::span<const T> items, const K& kernel) {
  if constexpr (QueryRowsKernel<K, T>) return kernel.query_rows(items);
  else return KernelCallRows<T, K>(items, kernel);
}

template <class T, class K>
using QueryRows = decltype(make_query_rows(std::declval<std::span<const T>>(), std::declval<const K&>()));

}  // namespace morva

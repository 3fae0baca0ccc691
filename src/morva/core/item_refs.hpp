// Items where their owner keeps them: pointers to them, in order. Searches that read their
// items in place take these, so that a caller's items need not be copied into one array.
#pragma once

#include <cstddef>
#include <iterator>
#include <ranges>
#include <span>
#include <vector>

namespace morva {

template <class T>
using ItemRefs = std::span<const T* const>;

// Pointers to the items of a contiguous range, in order.
template <std::ranges::contiguous_range R>
std::vector<const std::ranges::range_value_t<R>*> refs_to(const R& items) {
  std::vector<const std::ranges::range_value_t<R>*> refs;
  refs.reserve(std::ranges::size(items));
  for (const auto& item : items) refs.push_back(&item);
  return refs;
}

}  // namespace morva

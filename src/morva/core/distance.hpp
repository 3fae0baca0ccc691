// The kernel interface: every search and graph routine is written once over an item type
// and a kernel. A kernel is an immutable value, shared read-only by any number of threads.
// For asymmetric kernels the order matters: `a` is the target (reference), `b` the query.
#pragma once

#include <concepts>

namespace morva {

template <class K, class T>
concept Distance = std::copy_constructible<K> && requires(const K& kernel, const T& a, const T& b) {
  { kernel.call(a, b) } -> std::same_as<float>;
};

}  // namespace morva

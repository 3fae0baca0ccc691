// The kernel on aligned pairs: element i is the distance of (data1[i], data2[i]).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "morva/core/distance.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/progress.hpp"
#include "morva/core/worker_pool.hpp"

namespace morva {

// The progress total of paired_kernel: one step per pair.
constexpr uint64_t paired_kernel_progress_total(uint64_t pairs) { return pairs; }

// A kernel may evaluate a run of pairs at once (out[i] = call(a[i], b[i])), which spares
// a dispatch per pair.
template <class K, class T>
concept ManyPairsKernel = requires(const K& kernel, const T* a, const T* b, size_t n, float* out) {
  kernel.call_many(a, b, n, out);
};

template <class T, class K>
  requires Distance<K, T>
std::vector<float> paired_kernel(std::span<const T> data1, std::span<const T> data2, const K& kernel,
                                 uint64_t n_threads, const std::optional<ProgressMeter>& progress) {
  require(data1.size() == data2.size(), "paired kernel needs two lists of the same length");
  const size_t n = data1.size();
  std::vector<float> out(n);
  with_worker_pool(n_threads, [&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n), [&](const tbb::blocked_range<size_t>& range) {
      if constexpr (ManyPairsKernel<K, T>) {
        kernel.call_many(data1.data() + range.begin(), data2.data() + range.begin(), range.size(),
                         out.data() + range.begin());
      } else {
        for (size_t i = range.begin(); i != range.end(); ++i) out[i] = kernel.call(data1[i], data2[i]);
      }
      // One advance per chunk rather than per pair keeps workers off a shared counter;
      // the total is the same.
      if (progress) progress->inc(range.size());
    });
  });
  return out;
}

}  // namespace morva

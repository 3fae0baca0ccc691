// Per-call worker pools. Every parallel operation builds a pool of exactly the requested
// size, runs its body inside it while the caller blocks, and lets it go. Internal errors
// raised on workers come back to the calling thread as the same exception.
#pragma once

#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include <tbb/task_arena.h>

#include "morva/core/errors.hpp"

namespace morva {

inline constexpr uint64_t kMaxPoolThreads = 65535;

// Size of the process-wide default pool: MORVA_NUM_THREADS when it holds a positive
// integer, else the number of logical processors. Fixed at the first call.
uint64_t default_pool_size();

// The process-wide default pool of default_pool_size() threads, made on first use and kept
// until the process ends (work that should reuse per-thread state between calls runs here).
tbb::task_arena& default_worker_pool();

template <class Body>
decltype(auto) with_worker_pool(uint64_t n_threads, Body&& body) {
  if (n_threads == 0) n_threads = default_pool_size();
  if (n_threads > kMaxPoolThreads) n_threads = kMaxPoolThreads;
  tbb::task_arena arena;
  try {
    // One slot is reserved for the calling thread, which joins the pool while it waits,
    // so the pool runs exactly n_threads workers.
    arena.initialize(static_cast<int>(n_threads), 1);
  } catch (const std::exception& e) {
    internal_error(std::string("failed to build thread pool: ") + e.what());
  }
  return arena.execute(std::forward<Body>(body));
}

}  // namespace morva

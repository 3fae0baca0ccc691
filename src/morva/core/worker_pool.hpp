// Worker pools of parallel operations. Each operation runs its body on a pool of the
// requested size while the caller blocks; internal errors raised on workers come back to
// the calling thread as the same exception.
//
// Pools are kept and reused: one per thread count, the few most recently used, so any
// number of calls costs a bounded amount of memory. A count is capped to what can run at
// once (the scheduler's parallelism limit: the processors available unless raised) and to
// the threads the process could start when it first asked for a pool, so a large count
// gives fewer threads, never a failure on a worker. Work is split so that results never
// depend on the count.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include <tbb/task_arena.h>

namespace morva {

inline constexpr uint64_t kMaxPoolThreads = 65535;

// Size of the process-wide default pool: MORVA_NUM_THREADS when it holds a positive
// integer, else the number of logical processors. Fixed at the first call.
uint64_t default_pool_size();

// The number of threads a pool asked for `n_threads` runs (0: the default pool's size).
uint64_t pool_thread_count(uint64_t n_threads);

// The pool for `n_threads`, built on first use; failing to build it is an internal error
// "failed to build thread pool: ...".
std::shared_ptr<tbb::task_arena> worker_pool(uint64_t n_threads);

template <class Body>
decltype(auto) with_worker_pool(uint64_t n_threads, Body&& body) {
  std::shared_ptr<tbb::task_arena> pool = worker_pool(n_threads);
  return pool->execute(std::forward<Body>(body));
}

}  // namespace morva

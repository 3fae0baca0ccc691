/*
 * Checks the worker-pool helpers: with_worker_pool runs a callable inside a pool of the requested
 * size, count 0 falls back to pool_thread_count(0), counts above the current arena's concurrency
 * are capped and share that one pool, and an internal_error raised on a worker thread reaches the
 * caller with its message.
 */
#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "check.hpp"
#include "internal_error.hpp"
#include "morva/core/worker_pool.hpp"

TEST(worker_pool_has_exactly_the_requested_concurrency) {
  const uint64_t limit = static_cast<uint64_t>(tbb::this_task_arena::max_concurrency());
  for (uint64_t n : {1u, 2u, 3u}) {
    // Skipped because such a count is capped to limit, so the pool could not report n.
    if (n > limit) continue;
    int seen = morva::with_worker_pool(n, [] { return tbb::this_task_arena::max_concurrency(); });
    CHECK_EQ(seen, static_cast<int>(n));
  }
  int fallback = morva::with_worker_pool(0, [] { return tbb::this_task_arena::max_concurrency(); });
  CHECK_EQ(static_cast<uint64_t>(fallback), morva::pool_thread_count(0));
  const uint64_t default_threads = std::min(morva::default_pool_size(), limit);
  CHECK_EQ(morva::pool_thread_count(0), default_threads);
}

TEST(worker_pools_are_reused_and_capped) {
  const uint64_t limit = static_cast<uint64_t>(tbb::this_task_arena::max_concurrency());
  CHECK(morva::worker_pool(1) == morva::worker_pool(1));
  CHECK(morva::worker_pool(0) == morva::worker_pool(morva::pool_thread_count(0)));
  // Counts past what can run at once share the largest pool instead of building huge ones.
  for (uint64_t n : {limit + 1, uint64_t{1000}, morva::kMaxPoolThreads, ~uint64_t{0}}) {
    // ~uint64_t{0} is the largest uint64_t, so even the extreme count maps to limit.
    CHECK_EQ(morva::pool_thread_count(n), limit);
    CHECK(morva::worker_pool(n) == morva::worker_pool(limit));
  }
}

TEST(worker_pool_carries_internal_errors_back_to_the_caller) {
  std::string message = internal_error_of([] {
    morva::with_worker_pool(4, [] {
      tbb::parallel_for(0, 1000, [](int i) {
        // Exactly one iteration fails, and the test expects its message unchanged after the loop
        // and pool return.
        if (i == 637) morva::internal_error("failed on a worker");
      });
    });
  });
  CHECK_EQ(message, std::string("failed on a worker"));
}

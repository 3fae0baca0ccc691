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
  for (uint64_t n : {1u, 2u, 3u}) {
    int seen = morva::with_worker_pool(n, [] { return tbb::this_task_arena::max_concurrency(); });
    CHECK_EQ(seen, static_cast<int>(n));
  }
  int fallback = morva::with_worker_pool(0, [] { return tbb::this_task_arena::max_concurrency(); });
  CHECK_EQ(static_cast<uint64_t>(fallback), morva::default_pool_size());
}

TEST(worker_pool_carries_internal_errors_back_to_the_caller) {
  std::string message = internal_error_of([] {
    morva::with_worker_pool(4, [] {
      tbb::parallel_for(0, 1000, [](int i) {
        if (i == 637) morva::internal_error("failed on a worker");
      });
    });
  });
  CHECK_EQ(message, std::string("failed on a worker"));
}

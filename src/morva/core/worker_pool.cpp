#include "morva/core/worker_pool.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include <tbb/global_control.h>

#include "morva/core/errors.hpp"

namespace morva {
namespace {

// Pools kept for reuse; the least recently used one goes when another count needs room.
constexpr size_t kKeptPools = 8;

uint64_t compute_default_pool_size() {
  if (const char* text = std::getenv("MORVA_NUM_THREADS")) {
    uint64_t value = 0;
    const char* end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, value);
    if (ec == std::errc() && ptr == end && value > 0) return value > kMaxPoolThreads ? kMaxPoolThreads : value;
  }
  unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 1 : hw;
}

// The scheduler starts its worker threads lazily, in the background and some of them from
// other workers, and a thread that cannot be started there ends the process. So the
// first time a pool is asked for, as many threads as the scheduler may ever start are
// started here with its stack size, held alive together, and joined; when fewer start,
// the scheduler is limited to those for the rest of the process. (Their stacks stay in
// the C library's cache, where the scheduler's threads find them again.) Returns how many
// started.
uint64_t start_trial_threads(uint64_t count) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return 0;
  size_t stack = tbb::global_control::active_value(tbb::global_control::thread_stack_size);
  if (stack > 0) pthread_attr_setstacksize(&attr, stack);
  static std::mutex gate;  // held while the trial threads start; each waits for it, then ends
  std::vector<pthread_t> started;
  {
    std::lock_guard hold(gate);
    try {
      started.reserve(count);
    } catch (const std::exception&) {
      pthread_attr_destroy(&attr);
      return 0;
    }
    for (uint64_t i = 0; i < count; ++i) {
      pthread_t thread;
      auto wait_for_gate = [](void*) -> void* {
        std::lock_guard pass(gate);
        return nullptr;
      };
      if (pthread_create(&thread, &attr, wait_for_gate, nullptr) != 0) break;
      started.push_back(thread);
    }
  }
  for (pthread_t thread : started) pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  return started.size();
}

uint64_t scheduler_parallelism() {
  return tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
}

struct KeptPool {
  uint64_t threads;
  std::shared_ptr<tbb::task_arena> arena;
  uint64_t last_use;
};

struct PoolCache {
  std::mutex mutex;
  std::vector<KeptPool> pools;
  uint64_t clock = 0;
  uint64_t startable_threads = 0;  // threads the process could start at first use; 0 before
  tbb::global_control* startable_limit = nullptr;  // set when that is below the scheduler's limit
};

// Never destroyed: the pools live until the process ends, past the scheduler's own
// teardown order.
PoolCache& pool_cache() {
  static PoolCache* cache = new PoolCache;
  return *cache;
}

// The threads a pool for `n_threads` runs; the cache's mutex is held.
uint64_t capped_thread_count(PoolCache& cache, uint64_t n_threads) {
  if (cache.startable_threads == 0) {
    const uint64_t limit = std::min(scheduler_parallelism(), kMaxPoolThreads);
    cache.startable_threads = 1 + start_trial_threads(limit - 1);
    if (cache.startable_threads < limit)
      cache.startable_limit = new tbb::global_control(tbb::global_control::max_allowed_parallelism,
                                                      static_cast<size_t>(cache.startable_threads));
  }
  if (n_threads == 0) n_threads = default_pool_size();
  return std::max<uint64_t>(1, std::min({n_threads, kMaxPoolThreads, scheduler_parallelism(), cache.startable_threads}));
}

}  // namespace

uint64_t default_pool_size() {
  static const uint64_t size = compute_default_pool_size();
  return size;
}

uint64_t pool_thread_count(uint64_t n_threads) {
  PoolCache& cache = pool_cache();
  std::lock_guard lock(cache.mutex);
  return capped_thread_count(cache, n_threads);
}

std::shared_ptr<tbb::task_arena> worker_pool(uint64_t n_threads) {
  PoolCache& cache = pool_cache();
  std::lock_guard lock(cache.mutex);
  const uint64_t threads = capped_thread_count(cache, n_threads);
  ++cache.clock;
  for (KeptPool& kept : cache.pools) {
    if (kept.threads == threads) {
      kept.last_use = cache.clock;
      return kept.arena;
    }
  }
  std::shared_ptr<tbb::task_arena> arena;
  try {
    // One slot is reserved for the calling thread, which joins the pool while it waits,
    // so the pool runs exactly `threads` threads.
    arena = std::make_shared<tbb::task_arena>(static_cast<int>(threads), 1);
    arena->initialize();
  } catch (const std::exception& e) {
    internal_error(std::string("failed to build thread pool: ") + e.what());
  }
  if (cache.pools.size() == kKeptPools) {
    auto oldest = std::min_element(cache.pools.begin(), cache.pools.end(),
                                   [](const KeptPool& a, const KeptPool& b) { return a.last_use < b.last_use; });
    cache.pools.erase(oldest);
  }
  cache.pools.push_back({threads, arena, cache.clock});
  return arena;
}

}  // namespace morva

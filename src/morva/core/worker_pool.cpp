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

// The scheduler starts its worker threads lazily, some of them from other workers, and a
// thread that cannot be started there ends the process. So before a pool of a size never
// used before is built, as many threads as it needs beyond the caller are started, with
// the scheduler's stack size, held alive together, and joined. Returns how many started.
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

struct KeptPool {
  uint64_t threads;
  std::shared_ptr<tbb::task_arena> arena;
  uint64_t last_use;
};

struct PoolCache {
  std::mutex mutex;
  std::vector<KeptPool> pools;
  uint64_t clock = 0;
  uint64_t proven_threads = 1;  // a pool of this many threads is known to start
};

// Never destroyed: the pools live until the process ends, past the scheduler's own
// teardown order.
PoolCache& pool_cache() {
  static PoolCache* cache = new PoolCache;
  return *cache;
}

uint64_t capped_thread_count(uint64_t n_threads) {
  if (n_threads == 0) n_threads = default_pool_size();
  uint64_t limit = tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
  return std::max<uint64_t>(1, std::min({n_threads, kMaxPoolThreads, limit}));
}

// Fewer threads than asked when the process cannot start them; the cache's mutex is held.
uint64_t startable_thread_count(PoolCache& cache, uint64_t wanted) {
  if (wanted <= cache.proven_threads) return wanted;
  uint64_t can = 1 + start_trial_threads(wanted - 1);
  cache.proven_threads = std::max(cache.proven_threads, can);
  return std::min(wanted, can);
}

}  // namespace

uint64_t default_pool_size() {
  static const uint64_t size = compute_default_pool_size();
  return size;
}

uint64_t pool_thread_count(uint64_t n_threads) {
  PoolCache& cache = pool_cache();
  std::lock_guard lock(cache.mutex);
  return startable_thread_count(cache, capped_thread_count(n_threads));
}

std::shared_ptr<tbb::task_arena> worker_pool(uint64_t n_threads) {
  PoolCache& cache = pool_cache();
  std::lock_guard lock(cache.mutex);
  const uint64_t threads = startable_thread_count(cache, capped_thread_count(n_threads));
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

#include "morva/core/worker_pool.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace morva {
namespace {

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

}  // namespace

uint64_t default_pool_size() {
  static const uint64_t size = compute_default_pool_size();
  return size;
}

tbb::task_arena& default_worker_pool() {
  static tbb::task_arena* arena = [] {
    auto* a = new tbb::task_arena(static_cast<int>(default_pool_size()), 1);
    try {
      a->initialize();
    } catch (const std::exception& e) {
      internal_error(std::string("failed to build thread pool: ") + e.what());
    }
    return a;
  }();
  return *arena;
}

}  // namespace morva

// A compact reader-writer lock: one 32-bit word, so that every neighbour list of a large
// index can carry its own. Hold times are a copy or an append, so waiters spin briefly
// and then yield.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace morva {

class RwSpinLock {
 public:
  RwSpinLock() = default;
  RwSpinLock(const RwSpinLock&) = delete;
  RwSpinLock& operator=(const RwSpinLock&) = delete;

  void lock_shared() {
    for (unsigned spins = 0;; ++spins) {
      uint32_t s = state_.load(std::memory_order_relaxed);
      if ((s & kWriter) == 0 &&
          state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed))
        return;
      backoff(spins);
    }
  }
  void unlock_shared() { state_.fetch_sub(1, std::memory_order_release); }

  void lock() {
    for (unsigned spins = 0;; ++spins) {
      uint32_t expected = 0;
      if (state_.compare_exchange_weak(expected, kWriter, std::memory_order_acquire, std::memory_order_relaxed)) return;
      backoff(spins);
    }
  }
  void unlock() { state_.store(0, std::memory_order_release); }

 private:
  static constexpr uint32_t kWriter = 0x80000000u;
  static void backoff(unsigned spins) {
    if (spins >= 64) std::this_thread::yield();
  }
  std::atomic<uint32_t> state_{0};
};

}  // namespace morva

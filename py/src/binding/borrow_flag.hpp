// The borrow flag of one package object: any number of shared borrows, or one exclusive
// borrow. Taking and releasing are atomic, so the rule holds when threads run without the
// interpreter lock. Python-free, so that it can be checked on its own.
#pragma once

#include <atomic>
#include <cstddef>

namespace morva::py {

class BorrowFlag {
 public:
  static constexpr std::ptrdiff_t kExclusive = -1;

  // False when the object is exclusively borrowed.
  bool try_share() {
    std::ptrdiff_t seen = state_.load(std::memory_order_relaxed);
    do {
      if (seen < 0) return false;
    } while (!state_.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire, std::memory_order_relaxed));
    return true;
  }
  // False when the object is borrowed in any way.
  bool try_exclusive() {
    std::ptrdiff_t expected = 0;
    return state_.compare_exchange_strong(expected, kExclusive, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void release_shared() { state_.fetch_sub(1, std::memory_order_release); }
  void release_exclusive() { state_.store(0, std::memory_order_release); }

  // > 0: shared borrows; kExclusive: exclusively borrowed; 0: free.
  std::ptrdiff_t state() const { return state_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::ptrdiff_t> state_{0};
};

}  // namespace morva::py

// The borrow flag of the binding's objects, taken from many threads at once: an exclusive
// borrow excludes every other borrow, shared ones coexist, and what a holder wrote is seen
// by the next holder (checked by ThreadSanitizer in the sanitizer build).
#include <thread>
#include <vector>

#include "binding/borrow_flag.hpp"
#include "check.hpp"

using morva::py::BorrowFlag;

TEST(borrow_flag_excludes_under_contention) {
  BorrowFlag flag;
  // Written only under an exclusive borrow, read under shared ones: a reader that ever
  // sees the two halves differ saw a write in progress.
  long first = 0, second = 0;
  constexpr int kThreads = 8, kRounds = 20000;
  std::vector<int> torn(kThreads, 0), exclusive_taken(kThreads, 0), shared_taken(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if ((i + t) % 3 == 0) {
          if (!flag.try_exclusive()) continue;
          ++exclusive_taken[t];
          if (flag.state() != BorrowFlag::kExclusive) ++torn[t];
          first = first + 1;
          second = second + 1;
          flag.release_exclusive();
        } else {
          if (!flag.try_share()) continue;
          ++shared_taken[t];
          if (first != second || flag.state() <= 0) ++torn[t];
          flag.release_shared();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  long exclusive_total = 0, shared_total = 0;
  for (int t = 0; t < kThreads; ++t) {
    CHECK_EQ(torn[t], 0);
    exclusive_total += exclusive_taken[t];
    shared_total += shared_taken[t];
  }
  CHECK_EQ(first, exclusive_total);
  CHECK_EQ(second, exclusive_total);
  CHECK(exclusive_total > 0 && shared_total > 0);
  CHECK_EQ(flag.state(), 0);
}

TEST(borrow_flag_rules) {
  BorrowFlag flag;
  CHECK(flag.try_share());
  CHECK(flag.try_share());
  CHECK(!flag.try_exclusive());  // "Already borrowed"
  flag.release_shared();
  flag.release_shared();
  CHECK(flag.try_exclusive());
  CHECK(!flag.try_share());      // "Already mutably borrowed"
  CHECK(!flag.try_exclusive());  // "Already borrowed"
  flag.release_exclusive();
  CHECK_EQ(flag.state(), 0);
}

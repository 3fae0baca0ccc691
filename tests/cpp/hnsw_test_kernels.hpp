// Test kernels for the approximate index: items are their own ids, distances come from a
// table (or a function of the two items), and every call is recorded.
#pragma once

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace morva_test {

struct CallLog {
  std::mutex mutex;
  std::vector<std::pair<int, int>> calls;  // (first argument, second argument)
  void add(int a, int b) {
    std::lock_guard g(mutex);
    calls.emplace_back(a, b);
  }
};

// Distance of a pair from a table keyed by (lower, higher) item; `fallback` otherwise.
struct TableKernel {
  std::shared_ptr<std::map<std::pair<int, int>, float>> table = std::make_shared<std::map<std::pair<int, int>, float>>();
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  float fallback = 0.9f;

  void set(int a, int b, float d) const { (*table)[{std::min(a, b), std::max(a, b)}] = d; }
  float call(const int& a, const int& b) const {
    log->add(a, b);
    auto it = table->find({std::min(a, b), std::max(a, b)});
    return it == table->end() ? fallback : it->second;
  }
};

// Items are points on a line; the distance is their absolute difference.
struct LineKernel {
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  bool record = false;
  float call(const float& a, const float& b) const { return std::fabs(a - b); }
};

}  // namespace morva_test

// Placeholder until the renderer lands: counts without drawing.
#include <atomic>

#include "core/progress.hpp"

namespace morva {
namespace progress_detail {
// Shared by every ProgressMeter made from one call: a count any thread can bump, and the fixed
// total.
struct Bar {
  std::atomic<uint64_t> pos{0};
  uint64_t len = 0;
};
}  // namespace progress_detail

// A relaxed add is enough because the count orders nothing else.
void ProgressMeter::inc(uint64_t n) const { bar_->pos.fetch_add(n, std::memory_order_relaxed); }
// With nothing drawn, finishing has no work.
void ProgressMeter::finish() const {}
uint64_t ProgressMeter::position() const { return bar_->pos.load(); }
uint64_t ProgressMeter::length() const { return bar_->len; }

// The message is ignored.
ProgressMeter linear_progress_bar(uint64_t len, const std::string&) {
  auto bar = std::make_shared<progress_detail::Bar>();
  bar->len = len;
  return ProgressMeter(bar);
}
// Counts exactly like the linear bar.
ProgressMeter logfacto_progress_bar(uint64_t len, const std::string& m) { return linear_progress_bar(len, m); }

}  // namespace morva

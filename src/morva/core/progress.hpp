// Terminal progress bars for long operations. A `ProgressMeter` is a shared handle that
// workers advance concurrently; it draws to standard error only when that is a terminal.
// Callers create it only when asked, call finish() after success, and simply drop it on
// failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace morva {

namespace progress_detail {
struct Bar;
}

class ProgressMeter {
 public:
  explicit ProgressMeter(std::shared_ptr<progress_detail::Bar> bar) : bar_(std::move(bar)) {}
  void inc(uint64_t n) const;
  void finish() const;
  uint64_t position() const;
  uint64_t length() const;
  bool is_finished() const;
  // The current line as the terminal would show it, without colours (for checks).
  std::string render_plain() const;

 private:
  std::shared_ptr<progress_detail::Bar> bar_;
};

ProgressMeter linear_progress_bar(uint64_t len, const std::string& message);
ProgressMeter logfacto_progress_bar(uint64_t len, const std::string& message);

// Counts in short form: 999, 1.5k, 2.5M, 1.0B.
std::string si_num(uint64_t n);
// "[hh:mm:ss]" from whole seconds.
std::string elapsed_fmt(uint64_t seconds);
// Remaining-time estimate of the log-factorial bar (position, elapsed seconds, ln(len!)).
std::string log_eta(uint64_t position, double elapsed_seconds, double total_log_work);
// ln(n!) by Stirling's formula, 0 below 2.
double stirling_log_factorial(double n);

}  // namespace morva

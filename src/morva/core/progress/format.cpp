// Count and time formatters of the progress bars.
#include <cmath>
#include <cstdio>

#include "morva/core/progress.hpp"
#include "morva/core/progress/render.hpp"

namespace morva {

namespace {

template <class... Args>
std::string format(const char* fmt, Args... args) {
  char buf[128];
  const int n = std::snprintf(buf, sizeof buf, fmt, args...);
  // snprintf returns the length it wanted, so a longer result is cut to the 127 bytes the buffer
  // holds; a negative result gives an empty string.
  return std::string(buf, n < 0 ? 0 : (static_cast<size_t>(n) < sizeof buf ? n : sizeof buf - 1));
}

constexpr double kTwoPi = 6.283185307179586;

// ln x! ≈ x ln x − x + ½ ln(2πx); for x = 10 this gives about 15.096 against the exact 15.104.
double stirling(double x) { return x * std::log(x) - x + 0.5 * std::log(kTwoPi * x); }

}  // namespace

std::string si_num(uint64_t n) {
  const double x = static_cast<double>(n);
  if (n < 1000) return std::to_string(n);
  if (n < 1000000) return format("%.1fk", x / 1000.0);
  if (n < 1000000000) return format("%.1fM", x / 1000000.0);
  return format("%.1fB", x / 1e9);
}

std::string elapsed_fmt(uint64_t seconds) {
  // For example, 3725 seconds gives "[01:02:05]".
  return format("[%02llu:%02llu:%02llu]", static_cast<unsigned long long>(seconds / 3600),
                static_cast<unsigned long long>(seconds % 3600 / 60), static_cast<unsigned long long>(seconds % 60));
}

double stirling_log_factorial(double n) { return n < 2.0 ? 0.0 : stirling(n); }

std::string log_eta(uint64_t position, double elapsed_seconds, double total_log_work) {
  if (position < 2 || elapsed_seconds < 0.5) return "estimating\u2026";
  // f is the share of ln(len!) already done, so the remaining time is elapsed·(1−f)/f: f = 0.25
  // after 10 s leaves 30 s.
  const double f = stirling(static_cast<double>(position)) / total_log_work;
  // Catches a zero or NaN total and a position that has reached the end.
  if (!(f > 0.0 && f < 1.0)) return "-";
  return progress_detail::remaining_fmt(elapsed_seconds * (1.0 - f) / f);
}

namespace progress_detail {

std::string remaining_fmt(double r) {
  if (r < 60.0) return format("%.0fs", r);
  // For example, 125 s gives "2m 05s".
  if (r < 3600.0) return format("%.0fm %02.0fs", std::floor(r / 60.0), std::fmod(r, 60.0));
  return format("%.0fh %02.0fm", std::floor(r / 3600.0), std::fmod(r, 3600.0) / 60.0);
}

// Average rate since the start; enough for the evenly sized work units of the linear bars.
std::string linear_eta(const BarView& v) {
  // A bar at or past its length shows no time left.
  if (v.pos >= v.len) return "0s";
  if (v.pos == 0 || v.elapsed < 0.5) return "estimating\u2026";
  const double rate = static_cast<double>(v.pos) / v.elapsed;
  // For example, 25 of 100 units done in 10 s is 2.5 per second, leaving 75 units and 30 s.
  return remaining_fmt(static_cast<double>(v.len - v.pos) / rate);
}

}  // namespace progress_detail

}  // namespace morva

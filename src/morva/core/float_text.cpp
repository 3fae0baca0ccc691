#include "morva/core/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "morva/core/errors.hpp"

namespace morva {

namespace {

template <class F>
void append_shortest_text(std::string& out, F value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  // Shortest round-trip digits in scientific form, then placed by hand: the fixed form of
  // to_chars prints the exact binary value of large numbers (30000001024 for 3e10), while
  // we want the shortest digits padded with zeros.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  require(ec == std::errc(), "float formatting overflowed its buffer");
  std::string_view text(buf, static_cast<size_t>(end - buf));

  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  size_t e_pos = text.find('e');
  require(e_pos != std::string_view::npos, "scientific float text without exponent");
  std::string_view mantissa = text.substr(0, e_pos);
  int exponent = std::atoi(std::string(text.substr(e_pos + 1)).c_str());

  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;

  // Number of digits that stand before the decimal point.
  long point = static_cast<long>(exponent) + 1;
  long count = static_cast<long>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<size_t>(point - count), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out += '.';
    out.append(digits, static_cast<size_t>(point), std::string::npos);
  }
}

}  // namespace

void append_float_text(std::string& out, float value) { append_shortest_text(out, value); }

void append_double_text(std::string& out, double value) { append_shortest_text(out, value); }

std::string double_text(double value) {
  std::string out;
  append_double_text(out, value);
  return out;
}

std::string float_text(float value) {
  std::string out;
  append_float_text(out, value);
  return out;
}

}  // namespace morva

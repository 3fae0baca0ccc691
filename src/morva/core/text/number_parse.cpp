#include "morva/core/text/number_parse.hpp"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

namespace morva {
namespace {

Result<uint64_t> parse_unsigned(std::string_view text, uint64_t max) {
  if (text.empty()) return Error{kEmptyIntegerText};
  if (text.front() == '+') {
    text.remove_prefix(1);
    // A lone sign is a bad digit, not an empty number.
    if (text.empty()) return Error{kInvalidDigitText};
  }
  uint64_t value = 0;
  // Left to right, so whichever fault comes first (a bad character or the overflow) is the
  // one reported.
  for (char c : text) {
    if (c < '0' || c > '9') return Error{kInvalidDigitText};
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (max - digit) / 10) return Error{kIntegerTooLargeText};
    value = value * 10 + digit;
  }
  return value;
}

locale_t c_locale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

Result<uint64_t> parse_u64(std::string_view text) {
  return parse_unsigned(text, std::numeric_limits<uint64_t>::max());
}

Result<uint32_t> parse_u32(std::string_view text) {
  auto r = parse_unsigned(text, std::numeric_limits<uint32_t>::max());
  if (!r) return Error{r.error()};
  return static_cast<uint32_t>(r.value());
}

Result<float> parse_f32(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && body.front() == '+') {
    body.remove_prefix(1);
    // from_chars takes a '-' itself; a second sign after '+' is refused.
    if (!body.empty() && (body.front() == '-' || body.front() == '+')) return Error{kInvalidFloatText};
  }
  if (body.empty() || body.find('(') != std::string_view::npos) return Error{kInvalidFloatText};

  float value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (end != body.data() + body.size()) return Error{kInvalidFloatText};
  if (ec == std::errc()) return value;
  if (ec != std::errc::result_out_of_range) return Error{kInvalidFloatText};
  // The syntax is valid but the value overflows to infinity or underflows to zero;
  // strtof rounds those correctly (the C locale keeps '.' as the decimal point).
  std::string copy(body);
  float rounded = strtof_l(copy.c_str(), nullptr, c_locale());
  return rounded;
}

}  // namespace morva

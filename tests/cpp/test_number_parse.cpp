/*
 * Tests the text number parsers against tables. The parse_u32 and parse_u64 results are rendered
 * by outcome as "ok:<value>" or the error text and compared with the expected strings. Accepted
 * parse_f32 literals are compared bit for bit, NaN spellings only need to give a NaN, and every
 * rejected text must give "invalid float literal".
 */
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "check.hpp"
#include "morva/core/text/number_parse.hpp"

namespace {
// "ok:<value>" or the error text.
template <class R>
std::string outcome(R r) {
  if (!r.ok()) return r.error();
  // std::to_string prints integers in plain decimal, matching the expected strings.
  return "ok:" + std::to_string(r.value());
}
}  // namespace

// A leading plus and leading zeros are accepted, but any minus, even "-0", and whitespace are
// refused; 4294967296 is one past the u32 maximum; for "99999999999x" the digits already pass
// 4294967295 under u32 before the x, while under u64 they fit and the x is the fault.
TEST(parse_unsigned_integers_table) {
  struct Case {
    const char* text;
    const char* u32;
    const char* u64;
  } cases[] = {
      {"0", "ok:0", "ok:0"},
      {"+17", "ok:17", "ok:17"},
      {"007", "ok:7", "ok:7"},
      {"4294967295", "ok:4294967295", "ok:4294967295"},
      {"4294967296", "number too large to fit in target type", "ok:4294967296"},
      {"18446744073709551615", "number too large to fit in target type", "ok:18446744073709551615"},
      {"18446744073709551616", "number too large to fit in target type", "number too large to fit in target type"},
      {"", "cannot parse integer from empty string", "cannot parse integer from empty string"},
      {"+", "invalid digit found in string", "invalid digit found in string"},
      {"-1", "invalid digit found in string", "invalid digit found in string"},
      {"-0", "invalid digit found in string", "invalid digit found in string"},
      {"++1", "invalid digit found in string", "invalid digit found in string"},
      {" 1", "invalid digit found in string", "invalid digit found in string"},
      {"1.0", "invalid digit found in string", "invalid digit found in string"},
      // The first fault from the left wins.
      {"99999999999x", "number too large to fit in target type", "invalid digit found in string"},
  };
  for (const auto& c : cases) {
    CHECK_EQ(outcome(morva::parse_u32(c.text)), std::string(c.u32));
    CHECK_EQ(outcome(morva::parse_u64(c.text)), std::string(c.u64));
  }
}

TEST(parse_f32_accepts_and_refuses) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* text;
    float value;
  } good[] = {
      {"0.9", 0.9f},   {"+1.5", 1.5f},  {"-0", -0.0f},      {"1.", 1.0f},      {".5", 0.5f},
      {"1e3", 1000.f}, {"1E-3", 0.001f}, {"inf", inf},       {"-inf", -inf},    {"Infinity", inf},
      {"1e50", inf},   {"-1e50", -inf}, {"1e-50", 0.0f},    {"-1e-50", -0.0f}, {"0.0000001", 1e-7f},
      {"3.4028235e38", std::numeric_limits<float>::max()}, {"3.4028236e38", inf},
  };
  for (const auto& c : good) {
    auto r = morva::parse_f32(c.text);
    CHECK(r.ok());
    // Comparing bits tells -0 from 0: "-1e-50" must underflow to -0 and "1e-50" to +0, and
    // 3.4028236e38 must round up to infinity past the float maximum.
    CHECK_EQ(std::bit_cast<uint32_t>(r.value()), std::bit_cast<uint32_t>(c.value));
  }
  for (const char* text : {"NaN", "nan", "+nan", "-NaN"}) {
    auto r = morva::parse_f32(text);
    // NaN never equals itself, so isnan is checked instead of comparing bits.
    CHECK(r.ok() && std::isnan(r.value()));
  }
  // Prefixes, suffixes, hex, a decimal comma, doubled signs, a bare exponent and a NaN payload are
  // all refused.
  for (const char* text : {"", "+", "-", ".", "e5", "1e", "1e+", "0x10", "1,5", "+-1", "--1", "nan(1)", "1.5f", "inff", " 1"}) {
    auto r = morva::parse_f32(text);
    CHECK(!r.ok());
    CHECK_EQ(r.error(), std::string("invalid float literal"));
  }
}

/*
 * Checks that float_text writes a float in plain positional notation, with the shortest digits
 * that read back to the same float and never an exponent. Fixed cases cover signed zeros, the
 * largest float and the smallest subnormal written out in full, the infinities, and NaN written
 * without its sign. A random sweep over raw bit patterns checks that parse_f32 recovers each value
 * that is not a NaN, bit for bit.
 */
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "check.hpp"
#include "morva/core/float_text.hpp"
#include "morva/core/text/number_parse.hpp"

using morva::float_text;

TEST(float_text_plain_positional_shortest) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {1.0f, "1"},
      {0.1f, "0.1"},
      {0.9f, "0.9"},
      {1e-7f, "0.0000001"},
      {3e10f, "30000000000"},
      {-2.5f, "-2.5"},
      {0.0f, "0"},
      {-0.0f, "-0"},
      {123456.7f, "123456.7"},
      {16777216.0f, "16777216"},
      {0.19999998807907104f, "0.19999999"},
      {std::numeric_limits<float>::max(), "340282350000000000000000000000000000000"},
      {std::numeric_limits<float>::denorm_min(), "0.000000000000000000000000000000000000000000001"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<float>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) CHECK_EQ(float_text(c.value), std::string(c.text));
}

TEST(float_text_reads_back_bit_for_bit) {
  std::mt19937 rng(7);
  for (int k = 0; k < 200000; ++k) {
    float value = std::bit_cast<float>(static_cast<uint32_t>(rng()));
    // NaNs are skipped because their text carries no payload that could be read back.
    if (std::isnan(value)) continue;
    std::string text = float_text(value);
    CHECK(text.find('e') == std::string::npos);
    auto back = morva::parse_f32(text);
    CHECK(back.ok());
    CHECK_EQ(std::bit_cast<uint32_t>(back.value()), std::bit_cast<uint32_t>(value));
  }
}

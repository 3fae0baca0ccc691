// Strict parsing of whole tokens as numbers, with the error texts that users see when a
// text file holds something else.
//
// Integers: an optional '+', then decimal digits only. Floats: an optional sign, decimal
// digits with an optional point and exponent, or inf / infinity / nan in any case;
// correctly rounded to single precision, overflow to infinity, underflow to zero.
#pragma once

#include <cstdint>
#include <string_view>

#include "morva/core/result.hpp"

namespace morva {

inline constexpr const char* kEmptyIntegerText = "cannot parse integer from empty string";
inline constexpr const char* kInvalidDigitText = "invalid digit found in string";
inline constexpr const char* kIntegerTooLargeText = "number too large to fit in target type";
inline constexpr const char* kInvalidFloatText = "invalid float literal";

Result<uint64_t> parse_u64(std::string_view text);
Result<uint32_t> parse_u32(std::string_view text);
Result<float> parse_f32(std::string_view text);

}  // namespace morva

// Small UTF-8 helpers for reading text files.
#pragma once

#include <cstdint>
#include <string_view>

namespace morva::text {

// Strict validation: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Decodes the code point at `pos` of valid UTF-8 text and advances `pos` past it.
char32_t decode_utf8(std::string_view text, size_t& pos);

// Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

// Strips leading and trailing Unicode white space from valid UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace morva::text

/*
 * Validates UTF-8 text and walks it one code point at a time. is_valid_utf8 is the gate:
 * decode_utf8 reads lead and continuation bytes without checking bounds or forms. So it, and
 * trim_unicode_whitespace, which decodes every code point from the front, rely on text that has
 * already passed validation.
 */
#include "morva/core/text/utf8.hpp"

namespace morva::text {

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    // The byte after the lead gets a range that depends on the lead. E0 needs A0 or more, since E0
    // 80 80 would be an overlong U+0000. ED allows at most 9F, which rules out surrogates. F0
    // needs at least 90, and F4 allows at most 8F, so nothing goes above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      // A continuation byte, C0 or C1 (which only give overlong two-byte forms), or any byte from
      // F5 up is never a valid lead.
      return false;
    }
    if (i + len > n) return false;
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (size_t k = 2; k < len; ++k)
      if ((s[i + k] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

char32_t decode_utf8(std::string_view text, size_t& pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  unsigned char c = s[pos];
  if (c < 0x80) {
    pos += 1;
    return c;
  }
  if (c < 0xE0) {
    char32_t v = (char32_t(c & 0x1F) << 6) | (s[pos + 1] & 0x3F);
    pos += 2;
    return v;
  }
  if (c < 0xF0) {
    char32_t v = (char32_t(c & 0x0F) << 12) | (char32_t(s[pos + 1] & 0x3F) << 6) | (s[pos + 2] & 0x3F);
    pos += 3;
    return v;
  }
  char32_t v = (char32_t(c & 0x07) << 18) | (char32_t(s[pos + 1] & 0x3F) << 12) |
               (char32_t(s[pos + 2] & 0x3F) << 6) | (s[pos + 3] & 0x3F);
  pos += 4;
  return v;
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t next = start;
    if (!is_unicode_whitespace(decode_utf8(text, next))) break;
    start = next;
  }
  size_t end = start, content_end = start;
  while (end < text.size()) {
    // end always steps past the decoded code point, so content_end ends just after the last code
    // point that is not white space, and trailing white space is left out.
    if (!is_unicode_whitespace(decode_utf8(text, end))) content_end = end;
  }
  return text.substr(start, content_end - start);
}

}  // namespace morva::text

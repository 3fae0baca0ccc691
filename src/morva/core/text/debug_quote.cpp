#include "morva/core/text/debug_quote.hpp"

#include <cstdio>

#include "morva/core/text/utf8.hpp"

namespace morva {
namespace {

// Characters that would be invisible or would change the surrounding text when printed:
// controls, separators other than the plain blank, format characters, private use, and
// the common combining marks (which would fuse with the quote before them).
bool needs_unicode_escape(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;  // controls
  if (c == 0xA0 || c == 0xAD || c == 0x1680 || (c >= 0x2000 && c <= 0x200F)) return true;
  if ((c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) || c == 0x3000) return true;
  if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x0483 && c <= 0x0489)) return true;
  if ((c >= 0x0600 && c <= 0x0605) || c == 0x061C || c == 0x06DD || c == 0x070F || c == 0x180E) return true;
  if ((c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F)) return true;
  if (c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) || c == 0xFFFE || c == 0xFFFF) return true;
  if ((c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000) return true;        // private use
  if (c == 0xE0001 || (c >= 0xE0020 && c <= 0xE007F)) return true;      // tags
  if ((c >= 0xE0100 && c <= 0xE01EF)) return true;                      // variation selectors
  return false;
}

}  // namespace

std::string debug_quote(std::string_view input) {
  std::string out = "\"";
  size_t pos = 0;
  while (pos < input.size()) {
    size_t start = pos;
    char32_t c = text::decode_utf8(input, pos);
    switch (c) {
      case U'\0': out += "\\0"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\\': out += "\\\\"; continue;
      case U'"': out += "\\\""; continue;
      default: break;
    }
    if (needs_unicode_escape(c)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else {
      out.append(input.substr(start, pos - start));
    }
  }
  out += '"';
  return out;
}

}  // namespace morva

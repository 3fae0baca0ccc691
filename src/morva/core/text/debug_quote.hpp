// Text written as a quoted string for error messages: in double quotes, with backslash
// escapes for quotes, backslashes, control and other invisible characters, so that a
// malformed line shows exactly what the file held.
#pragma once

#include <string>
#include <string_view>

namespace morva {

// `text` must be valid UTF-8.
std::string debug_quote(std::string_view text);

}  // namespace morva

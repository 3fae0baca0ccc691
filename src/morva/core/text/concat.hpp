// Message text from mixed parts, each written as a stream would write it.
#pragma once

#include <sstream>
#include <string>

namespace morva {

template <class... Parts>
std::string concat_text(const Parts&... parts) {
  std::ostringstream os;
  (os << ... << parts);
  return os.str();
}

}  // namespace morva

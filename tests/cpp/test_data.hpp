// Path of a fixture in tests/data, found from this header's own location so the runner
// works from any directory.
#pragma once

#include <string>

inline std::string test_data_path(const std::string& name) {
  std::string here = __FILE__;
  return here.substr(0, here.rfind('/')) + "/../data/" + name;
}

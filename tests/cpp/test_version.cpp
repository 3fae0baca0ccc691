// The version the build passes in is the one pyproject.toml declares.
#include <fstream>
#include <regex>
#include <string>

#include "check.hpp"
#include "morva/core/version.hpp"
#include "test_data.hpp"

TEST(version_triple_is_the_project_version) {
  std::ifstream in(test_data_path("../../pyproject.toml"));
  std::string line;
  std::smatch m;
  // Matches only a line starting with version, with any spaces around =, and a quoted three-part
  // numeric version; groups 1 to 3 hold the parts.
  const std::regex version_line(R"(^version *= *"(\d+)\.(\d+)\.(\d+)\")");
  bool found = false;
  while (!found && std::getline(in, line)) found = std::regex_search(line, m, version_line);
  CHECK(found);
  // Read only after a match; "2.10.3" becomes {2, 10, 3}, each narrowed to uint16_t.
  const morva::VersionTriple declared{static_cast<uint16_t>(std::stoi(m[1])), static_cast<uint16_t>(std::stoi(m[2])),
                                      static_cast<uint16_t>(std::stoi(m[3]))};
  CHECK(morva::package_version() == declared);
}

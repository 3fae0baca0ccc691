// The package version, stamped at the start of the binary files and checked on loading.
#pragma once

#include <cstdint>
#include <string>

namespace morva {

struct VersionTriple {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t patch = 0;
  friend bool operator==(const VersionTriple&, const VersionTriple&) = default;
};

// The project version that the build passes in (pyproject.toml), parsed on every call.
VersionTriple package_version();

// "major.minor.patch".
std::string version_text(const VersionTriple& v);

}  // namespace morva

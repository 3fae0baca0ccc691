// The package version, stamped at the start of the binary files and checked on loading.
#pragma once

#include <cstdint>

namespace morva {

inline constexpr const char* kPackageVersion = "0.0.2";

struct VersionTriple {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t patch = 0;
  friend bool operator==(const VersionTriple&, const VersionTriple&) = default;
};

// Parsed from kPackageVersion on every call.
VersionTriple current_crate_version();

}  // namespace morva

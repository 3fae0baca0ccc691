/*
 * Parses the build's version text into three 16-bit numbers. This happens at compile time, where a
 * bad text stops the build, and again in package_version on each call. version_text writes a
 * triple back, for example {1, 2, 3} as "1.2.3".
 */
#include "morva/core/version.hpp"

#include <string_view>

#include "morva/core/errors.hpp"

// The build defines MORVA_VERSION from the version in pyproject.toml.
#ifndef MORVA_VERSION
#error "MORVA_VERSION must be defined by the build"
#endif

namespace morva {
namespace {

constexpr const char* kPackageVersion = MORVA_VERSION;

// One dot-separated part: an optional '+', then decimal digits that fit 16 bits.
constexpr bool parse_part(std::string_view text, uint16_t& out) {
  // A leading '+' is accepted, but a lone "+" or an empty part is not a number.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // The bound is checked after every digit, so value never exceeds 655359 and the uint32_t
    // cannot wrap.
    if (value > 0xFFFF) return false;
  }
  out = static_cast<uint16_t>(value);
  return true;
}

constexpr bool parse_version(std::string_view text, VersionTriple& out) {
  uint16_t* fields[3] = {&out.major, &out.minor, &out.patch};
  for (uint16_t* field : fields) {
    size_t dot = text.find('.');
    if (!parse_part(text.substr(0, dot), *field)) return false;
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    // Running out of dots before the patch fails, as with "1.2"; "1.2.3" gives 1, 2 and 3.
    if (dot == std::string_view::npos && field != fields[2]) return false;
  }
  return true;
}

constexpr bool version_text_is_valid() {
  VersionTriple v;
  return parse_version(kPackageVersion, v);
}
static_assert(version_text_is_valid(), "the package version must be three 16-bit numbers");

}  // namespace

VersionTriple package_version() {
  VersionTriple v;
  if (!parse_version(kPackageVersion, v)) internal_error("invalid package version text");
  return v;
}

std::string version_text(const VersionTriple& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

}  // namespace morva

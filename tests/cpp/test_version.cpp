#include "check.hpp"
#include "morva/core/version.hpp"

TEST(version_triple_is_0_0_2) {
  auto v = morva::package_version();
  CHECK(v == (morva::VersionTriple{0, 0, 2}));
}

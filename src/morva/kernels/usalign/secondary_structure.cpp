#include "morva/kernels/usalign/secondary_structure.hpp"

#include <cmath>

namespace morva::usalign {
namespace {

// Ideal C-alpha distances for spacings 2, 3 and 4 in an alpha helix and in a beta strand,
// with the tolerance each class allows.
constexpr double kHelix[3] = {5.45, 5.18, 6.37};
constexpr double kHelixTol = 2.1;
constexpr double kStrand[3] = {6.1, 10.4, 13.0};
constexpr double kStrandTol = 1.42;
// Ends of a five-residue window closer than this make a turn.
constexpr double kTurnSpan = 8.0;

bool matches(const double ideal[3], double tol, double d13, double d14, double d15, double d24,
             double d25, double d35) {
  return std::fabs(d15 - ideal[2]) < tol && std::fabs(d14 - ideal[1]) < tol &&
         std::fabs(d25 - ideal[1]) < tol && std::fabs(d13 - ideal[0]) < tol &&
         std::fabs(d24 - ideal[0]) < tol && std::fabs(d35 - ideal[0]) < tol;
}

}  // namespace

void assign_secondary_structure(const Vec3* ca, std::size_t n, char* out) {
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = 'C';
    if (i < 2 || i + 2 >= n) continue;
    const Vec3 &p1 = ca[i - 2], &p2 = ca[i - 1], &p3 = ca[i], &p4 = ca[i + 1], &p5 = ca[i + 2];
    const double d13 = std::sqrt(dist2(p1, p3)), d14 = std::sqrt(dist2(p1, p4));
    const double d15 = std::sqrt(dist2(p1, p5)), d24 = std::sqrt(dist2(p2, p4));
    const double d25 = std::sqrt(dist2(p2, p5)), d35 = std::sqrt(dist2(p3, p5));
    if (matches(kHelix, kHelixTol, d13, d14, d15, d24, d25, d35))
      out[i] = 'H';
    else if (matches(kStrand, kStrandTol, d13, d14, d15, d24, d25, d35))
      out[i] = 'E';
    else if (d15 < kTurnSpan)
      out[i] = 'T';
  }
}

}  // namespace morva::usalign

// Points and rigid-body transforms used by the structure aligner. Everything is in double
// precision; only the final scores are narrowed.
#pragma once

namespace morva::usalign {

struct Vec3 {
  double x = 0.0, y = 0.0, z = 0.0;
};

inline double dist2(const Vec3& a, const Vec3& b) {
  const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

// p -> rot * p + shift.
struct Transform {
  double rot[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
  double shift[3] = {0.0, 0.0, 0.0};

  Vec3 apply(const Vec3& p) const {
    return {shift[0] + rot[0][0] * p.x + rot[0][1] * p.y + rot[0][2] * p.z,
            shift[1] + rot[1][0] * p.x + rot[1][1] * p.y + rot[1][2] * p.z,
            shift[2] + rot[2][0] * p.x + rot[2][1] * p.y + rot[2][2] * p.z};
  }
};

}  // namespace morva::usalign

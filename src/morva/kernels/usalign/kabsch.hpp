// Least-squares superposition of paired point sets (Kabsch problem), solved through the
// quaternion form: the best rotation is the top eigenvector of a 4x4 symmetric matrix
// built from the cross-covariance. This always yields a proper rotation, also for
// degenerate (collinear, coincident or fewer than three) point sets.
#pragma once

#include <cstddef>

#include "morva/kernels/usalign/geometry.hpp"

namespace morva::usalign {

// Transform moving mobile[k] onto fixed[k] (k < n) with the least sum of squared
// deviations; returns that sum. n == 0 gives the identity and 0.
double superpose(const Vec3* mobile, const Vec3* fixed, std::size_t n, Transform& out);

// Same, for pairs picked by index: mobile[idx[k]] onto fixed[idx[k]].
double superpose_subset(const Vec3* mobile, const Vec3* fixed, const int* idx, std::size_t n,
                        Transform& out);

}  // namespace morva::usalign

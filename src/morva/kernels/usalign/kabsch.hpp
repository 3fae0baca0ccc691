// Least-squares superposition of paired point sets (the Kabsch problem), solved in the
// quaternion form: the best rotation is the eigenvector of the largest eigenvalue of a
// traceless symmetric 4x4 matrix built from the cross-covariance. That eigenvalue is the
// largest root of the matrix's characteristic quartic, found by Newton's method from an
// upper bound (Theobald, Acta Cryst. A 61, 2005), and the eigenvector is a column of the
// adjugate of (matrix - eigenvalue). Only when the largest eigenvalue is (nearly) repeated,
// which takes degenerate point sets (fewer than three points, all on a line), the
// eigenvector is found by Jacobi rotations instead. The result is always a proper rotation.
#pragma once

#include <cstddef>

#include "morva/kernels/usalign/geometry.hpp"

namespace morva::usalign {

// Sums over paired points m_k (mobile) and f_k (fixed) from which the superposition follows.
struct PairMoments {
  double n = 0.0;
  double sm[3] = {0, 0, 0}, sf[3] = {0, 0, 0};  // sums of coordinates
  double smf[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};  // sums of m_a * f_b
  double smm = 0.0, sff = 0.0;  // sums of squared norms

  void add(double mx, double my, double mz, double fx, double fy, double fz) {
    n += 1.0;
    sm[0] += mx, sm[1] += my, sm[2] += mz;
    sf[0] += fx, sf[1] += fy, sf[2] += fz;
    smf[0][0] += mx * fx, smf[0][1] += mx * fy, smf[0][2] += mx * fz;
    smf[1][0] += my * fx, smf[1][1] += my * fy, smf[1][2] += my * fz;
    smf[2][0] += mz * fx, smf[2][1] += mz * fy, smf[2][2] += mz * fz;
    smm += mx * mx + my * my + mz * mz;
    sff += fx * fx + fy * fy + fz * fz;
  }
};

// Transform moving the mobile points onto the fixed ones with the least sum of squared
// deviations; returns that sum (from the eigenvalue, so with rounding error of the order of
// 1e-12 of the points' spread). No points give the identity and 0.
double superpose(const PairMoments& moments, Transform& out);

// The same for mobile[k] onto fixed[k], k < n.
double superpose(const Vec3* mobile, const Vec3* fixed, std::size_t n, Transform& out);

}  // namespace morva::usalign

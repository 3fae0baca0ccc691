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

// The moments of the pairs (mx[k], my[k], mz[k]) -> (fx[k], fy[k], fz[k]) for k = index(0),
// ..., index(count - 1): the same sums, added in the same order, as PairMoments::add, but
// with the accumulators two to a vector register (seventeen single ones do not fit the
// register file, and spilling them costs more than the arithmetic).
template <class Index>
PairMoments moments_of(const double* mx, const double* my, const double* mz, const double* fx, const double* fy,
                       const double* fz, int count, Index index) {
  PairMoments mo;
#if defined(__GNUC__)
  typedef double v2 __attribute__((vector_size(16)));
  v2 a0{0, 0}, a1{0, 0}, a2{0, 0}, a3{0, 0}, a4{0, 0}, a5{0, 0}, a6{0, 0}, a7{0, 0}, a8{0, 0};
  for (int c = 0; c < count; ++c) {
    const int k = index(c);
    const double x = mx[k], y = my[k], z = mz[k], u = fx[k], v = fy[k], w = fz[k];
    a0 += v2{x, y};
    a1 += v2{z, u};
    a2 += v2{v, w};
    a3 += v2{x, x} * v2{u, v};
    a4 += v2{x, y} * v2{w, u};
    a5 += v2{y, y} * v2{v, w};
    a6 += v2{z, z} * v2{u, v};
    a7 += v2{z, 0.0} * v2{w, 0.0};
    const v2 p{x, u}, q{y, v}, r{z, w};
    a8 += p * p + q * q + r * r;
  }
  mo.n = count;
  mo.sm[0] = a0[0], mo.sm[1] = a0[1], mo.sm[2] = a1[0];
  mo.sf[0] = a1[1], mo.sf[1] = a2[0], mo.sf[2] = a2[1];
  mo.smf[0][0] = a3[0], mo.smf[0][1] = a3[1], mo.smf[0][2] = a4[0];
  mo.smf[1][0] = a4[1], mo.smf[1][1] = a5[0], mo.smf[1][2] = a5[1];
  mo.smf[2][0] = a6[0], mo.smf[2][1] = a6[1], mo.smf[2][2] = a7[0];
  mo.smm = a8[0], mo.sff = a8[1];
#else
  for (int c = 0; c < count; ++c) {
    const int k = index(c);
    mo.add(mx[k], my[k], mz[k], fx[k], fy[k], fz[k]);
  }
#endif
  return mo;
}

// Transform moving the mobile points onto the fixed ones with the least sum of squared
// deviations; returns that sum (from the eigenvalue, so with rounding error of the order of
// 1e-12 of the points' spread). No points give the identity and 0.
double superpose(const PairMoments& moments, Transform& out);

// The same for mobile[k] onto fixed[k], k < n.
double superpose(const Vec3* mobile, const Vec3* fixed, std::size_t n, Transform& out);

}  // namespace morva::usalign

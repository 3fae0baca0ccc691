#include "morva/kernels/usalign/kabsch.hpp"

#include <cmath>

namespace morva::usalign {
namespace {

// Cyclic Jacobi sweeps on a symmetric 4x4 matrix; returns the eigenvector of the largest
// eigenvalue in v and that eigenvalue.
double top_eigenpair(double a[4][4], double v[4]) {
  double vec[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  for (int sweep = 0; sweep < 50; ++sweep) {
    double off = 0.0, diag = 0.0;
    for (int p = 0; p < 4; ++p) {
      diag += a[p][p] * a[p][p];
      for (int q = p + 1; q < 4; ++q) off += a[p][q] * a[p][q];
    }
    if (off <= 1e-30 * (diag + 1e-300)) break;
    for (int p = 0; p < 3; ++p) {
      for (int q = p + 1; q < 4; ++q) {
        const double apq = a[p][q];
        if (apq == 0.0) continue;
        const double theta = (a[q][q] - a[p][p]) / (2.0 * apq);
        const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * c;
        for (int k = 0; k < 4; ++k) {  // columns p, q
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < 4; ++k) {  // rows p, q
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        for (int k = 0; k < 4; ++k) {
          const double vkp = vec[k][p], vkq = vec[k][q];
          vec[k][p] = c * vkp - s * vkq;
          vec[k][q] = s * vkp + c * vkq;
        }
      }
    }
  }
  int best = 0;
  for (int k = 1; k < 4; ++k)
    if (a[k][k] > a[best][best]) best = k;
  for (int k = 0; k < 4; ++k) v[k] = vec[k][best];
  return a[best][best];
}

template <class At>
double superpose_impl(const Vec3* mobile, const Vec3* fixed, std::size_t n, At at, Transform& out) {
  out = Transform{};
  if (n == 0) return 0.0;
  double cm[3] = {0, 0, 0}, cf[3] = {0, 0, 0};
  for (std::size_t k = 0; k < n; ++k) {
    const Vec3& m = mobile[at(k)];
    const Vec3& f = fixed[at(k)];
    cm[0] += m.x, cm[1] += m.y, cm[2] += m.z;
    cf[0] += f.x, cf[1] += f.y, cf[2] += f.z;
  }
  const double inv = 1.0 / static_cast<double>(n);
  for (int d = 0; d < 3; ++d) cm[d] *= inv, cf[d] *= inv;

  // Cross-covariance s[a][b] = sum (m_a - cm_a)(f_b - cf_b), and both spreads.
  double s[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  double spread = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const Vec3& m = mobile[at(k)];
    const Vec3& f = fixed[at(k)];
    const double mc[3] = {m.x - cm[0], m.y - cm[1], m.z - cm[2]};
    const double fc[3] = {f.x - cf[0], f.y - cf[1], f.z - cf[2]};
    for (int a = 0; a < 3; ++a) {
      spread += mc[a] * mc[a] + fc[a] * fc[a];
      for (int b = 0; b < 3; ++b) s[a][b] += mc[a] * fc[b];
    }
  }
  double nm[4][4];
  nm[0][0] = s[0][0] + s[1][1] + s[2][2];
  nm[1][1] = s[0][0] - s[1][1] - s[2][2];
  nm[2][2] = -s[0][0] + s[1][1] - s[2][2];
  nm[3][3] = -s[0][0] - s[1][1] + s[2][2];
  nm[0][1] = nm[1][0] = s[1][2] - s[2][1];
  nm[0][2] = nm[2][0] = s[2][0] - s[0][2];
  nm[0][3] = nm[3][0] = s[0][1] - s[1][0];
  nm[1][2] = nm[2][1] = s[0][1] + s[1][0];
  nm[1][3] = nm[3][1] = s[2][0] + s[0][2];
  nm[2][3] = nm[3][2] = s[1][2] + s[2][1];
  double q[4];
  const double lambda = top_eigenpair(nm, q);
  const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  for (double& c : q) c /= norm;
  const double q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
  double (&r)[3][3] = out.rot;
  r[0][0] = q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3;
  r[0][1] = 2.0 * (q1 * q2 - q0 * q3);
  r[0][2] = 2.0 * (q1 * q3 + q0 * q2);
  r[1][0] = 2.0 * (q1 * q2 + q0 * q3);
  r[1][1] = q0 * q0 - q1 * q1 + q2 * q2 - q3 * q3;
  r[1][2] = 2.0 * (q2 * q3 - q0 * q1);
  r[2][0] = 2.0 * (q1 * q3 - q0 * q2);
  r[2][1] = 2.0 * (q2 * q3 + q0 * q1);
  r[2][2] = q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3;
  for (int a = 0; a < 3; ++a)
    out.shift[a] = cf[a] - (r[a][0] * cm[0] + r[a][1] * cm[1] + r[a][2] * cm[2]);
  const double residual = spread - 2.0 * lambda;
  return residual > 0.0 ? residual : 0.0;
}

}  // namespace

double superpose(const Vec3* mobile, const Vec3* fixed, std::size_t n, Transform& out) {
  return superpose_impl(mobile, fixed, n, [](std::size_t k) { return k; }, out);
}

double superpose_subset(const Vec3* mobile, const Vec3* fixed, const int* idx, std::size_t n,
                        Transform& out) {
  return superpose_impl(mobile, fixed, n, [idx](std::size_t k) { return static_cast<std::size_t>(idx[k]); }, out);
}

}  // namespace morva::usalign

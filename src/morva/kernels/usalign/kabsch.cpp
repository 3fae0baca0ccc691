#include "morva/kernels/usalign/kabsch.hpp"

#include <cmath>

namespace morva::usalign {
namespace {

constexpr int kMaxNewtonSteps = 50;
constexpr int kMaxJacobiSweeps = 50;

// Eigenvector of the largest eigenvalue of a symmetric 4x4 matrix by cyclic Jacobi
// rotations; for the rare degenerate cases only.
void top_eigenvector_jacobi(double a[4][4], double v[4]) {
  double vec[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  for (int sweep = 0; sweep < kMaxJacobiSweeps; ++sweep) {
    double off = 0.0, diag = 0.0;
    for (int p = 0; p < 4; ++p) {
      diag += a[p][p] * a[p][p];
      for (int q = p + 1; q < 4; ++q) off += a[p][q] * a[p][q];
    }
    if (!(off > 1e-30 * (diag + 1e-300))) break;
    for (int p = 0; p < 3; ++p) {
      for (int q = p + 1; q < 4; ++q) {
        const double apq = a[p][q];
        if (apq == 0.0) continue;
        const double theta = (a[q][q] - a[p][p]) / (2.0 * apq);
        const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * c;
        for (int k = 0; k < 4; ++k) {
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < 4; ++k) {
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
}

double det3(double a, double b, double c, double d, double e, double f, double g, double h, double i) {
  return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

}  // namespace

double superpose(const PairMoments& mo, Transform& out) {
  out = Transform{};
  if (mo.n <= 0.0) return 0.0;
  const double inv = 1.0 / mo.n;
  const double cm[3] = {mo.sm[0] * inv, mo.sm[1] * inv, mo.sm[2] * inv};
  const double cf[3] = {mo.sf[0] * inv, mo.sf[1] * inv, mo.sf[2] * inv};
  for (int a = 0; a < 3; ++a) out.shift[a] = cf[a] - cm[a];
  if (mo.n == 1.0) return 0.0;

  // Centred cross-covariance s[a][b] = sum (m_a - cm_a)(f_b - cf_b) and the spread
  // sum |m - cm|^2 + |f - cf|^2.
  double s[3][3];
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) s[a][b] = mo.smf[a][b] - mo.sm[a] * cf[b];
  const double spread = (mo.smm - (mo.sm[0] * cm[0] + mo.sm[1] * cm[1] + mo.sm[2] * cm[2])) +
                        (mo.sff - (mo.sf[0] * cf[0] + mo.sf[1] * cf[1] + mo.sf[2] * cf[2]));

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

  // Characteristic polynomial of the traceless nm: x^4 + c2 x^2 + c1 x + c0, with
  // c2 = -tr(nm^2) / 2, c1 = -tr(nm^3) / 3 = -8 det(s) and c0 = det(nm).
  double frob = 0.0;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) frob += s[a][b] * s[a][b];
  const double c2 = -2.0 * frob;
  const double c1 = -8.0 * det3(s[0][0], s[0][1], s[0][2], s[1][0], s[1][1], s[1][2], s[2][0], s[2][1], s[2][2]);
  const double m01 = nm[0][0] * nm[1][1] - nm[0][1] * nm[1][0];
  const double m02 = nm[0][0] * nm[1][2] - nm[0][2] * nm[1][0];
  const double m03 = nm[0][0] * nm[1][3] - nm[0][3] * nm[1][0];
  const double m12 = nm[0][1] * nm[1][2] - nm[0][2] * nm[1][1];
  const double m13 = nm[0][1] * nm[1][3] - nm[0][3] * nm[1][1];
  const double m23 = nm[0][2] * nm[1][3] - nm[0][3] * nm[1][2];
  const double c0 = m01 * (nm[2][2] * nm[3][3] - nm[2][3] * nm[3][2]) - m02 * (nm[2][1] * nm[3][3] - nm[2][3] * nm[3][1]) +
                    m03 * (nm[2][1] * nm[3][2] - nm[2][2] * nm[3][1]) + m12 * (nm[2][0] * nm[3][3] - nm[2][3] * nm[3][0]) -
                    m13 * (nm[2][0] * nm[3][2] - nm[2][2] * nm[3][0]) + m23 * (nm[2][0] * nm[3][1] - nm[2][1] * nm[3][0]);

  // Newton's method from above: every root is at most half the spread (the residual
  // spread - 2 lambda cannot be negative), and from above the largest root of a
  // polynomial with real roots is approached monotonically.
  double lambda = 0.5 * spread;
  for (int step = 0; step < kMaxNewtonSteps; ++step) {
    const double x2 = lambda * lambda;
    const double p = (x2 + c2) * x2 + c1 * lambda + c0;
    const double dp = (4.0 * x2 + 2.0 * c2) * lambda + c1;
    if (!(dp > 0.0)) break;
    const double next = lambda - p / dp;
    if (!(next < lambda)) break;
    const bool settled = lambda - next <= 1e-14 * std::fabs(lambda);
    lambda = next;
    if (settled) break;
  }

  // The eigenvector: the adjugate of (nm - lambda) has rank one with columns along it; take
  // the largest column.
  double a[4][4];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) a[r][c] = nm[r][c] - (r == c ? lambda : 0.0);
  double q[4] = {1.0, 0.0, 0.0, 0.0};
  double best_norm = -1.0;
  for (int col = 0; col < 4; ++col) {
    // Column col of the adjugate: cofactors of row col (a is symmetric).
    double v[4];
    for (int row = 0; row < 4; ++row) {
      int r[3], c[3];
      for (int k = 0, rr = 0; k < 4; ++k)
        if (k != col) r[rr++] = k;
      for (int k = 0, cc = 0; k < 4; ++k)
        if (k != row) c[cc++] = k;
      const double minor = det3(a[r[0]][c[0]], a[r[0]][c[1]], a[r[0]][c[2]], a[r[1]][c[0]], a[r[1]][c[1]],
                                a[r[1]][c[2]], a[r[2]][c[0]], a[r[2]][c[1]], a[r[2]][c[2]]);
      v[row] = ((row + col) % 2 == 0) ? minor : -minor;
    }
    const double norm = v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3];
    if (norm > best_norm) {
      best_norm = norm;
      for (int k = 0; k < 4; ++k) q[k] = v[k];
    }
  }
  // A well separated eigenvalue gives an adjugate of size about scale^3; a (nearly)
  // repeated one makes it vanish, and then the direction is not to be trusted.
  const double scale = std::sqrt(4.0 * frob);
  const double scale3 = scale * scale * scale;
  if (!(best_norm > 1e-16 * scale3 * scale3) || !std::isfinite(best_norm)) {
    double work[4][4];
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) work[r][c] = nm[r][c];
    top_eigenvector_jacobi(work, q);
    best_norm = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  }
  const double norm = std::sqrt(best_norm);
  const double q0 = q[0] / norm, q1 = q[1] / norm, q2 = q[2] / norm, q3 = q[3] / norm;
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
  for (int k = 0; k < 3; ++k) out.shift[k] = cf[k] - (r[k][0] * cm[0] + r[k][1] * cm[1] + r[k][2] * cm[2]);
  const double residual = spread - 2.0 * lambda;
  return residual > 0.0 ? residual : 0.0;
}

double superpose(const Vec3* mobile, const Vec3* fixed, std::size_t n, Transform& out) {
  PairMoments mo;
  for (std::size_t k = 0; k < n; ++k) mo.add(mobile[k].x, mobile[k].y, mobile[k].z, fixed[k].x, fixed[k].y, fixed[k].z);
  return superpose(mo, out);
}

}  // namespace morva::usalign

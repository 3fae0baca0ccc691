// The bit-form Tanimoto distance as a function of counts, and the integer form of the
// threshold test that lets the pair loops skip the division for pairs that cannot pass.
#pragma once

#include <cstdint>
#include <vector>

namespace morva {

// 1 - c / u in single precision with u = count_a + count_b - c in unsigned 32-bit
// arithmetic; two fingerprints without set bits are identical (u = 0 gives 0).
inline float tanimoto_from_counts(uint32_t common, uint32_t count_a, uint32_t count_b) {
  const uint32_t unite = count_a + count_b - common;
  if (unite == 0) return 0.0f;
  return 1.0f - static_cast<float>(common) / static_cast<float>(unite);
}

// For a threshold t, the smallest intersection that passes `distance < t`, per sum of the
// two set-bit counts s = count_a + count_b:
//
//   passes(c, s)  <=>  tanimoto_from_counts(c, a, b) < t  <=>  c >= min_common(s)
//
// Why one number per s is enough: the distance depends on the counts only through c and
// u = s - c. For s > 0 and 0 <= c <= min(a, b) <= s / 2 the union u >= s / 2 is positive
// (and below 2^32, so the u32 subtraction does not wrap). Rounding to the nearest f32 is
// monotone, so f32(c) does not decrease and f32(s - c) does not increase as c grows; the
// exact quotient of the two does not decrease, nor does its correctly rounded value q(c);
// and 1 - q(c), rounded, does not increase. The distance is therefore a non-increasing
// function of c for each s, and {c : distance < t} is a set of the form {c >= c*}.
// min_common(s) is that c*, found by bisection on the exact float formula itself; when
// no c <= s / 2 passes (for instance a NaN t) it is s / 2 + 1, which no pair reaches.
// s = 0 allows only c = 0, distance 0, which passes exactly when 0 < t.
// The native tests compare the two sides of the equivalence over every (c, u) with
// u <= 4096 for a table of thresholds, including thresholds equal to attainable distances.
class IntersectionThreshold {
 public:
  // Tables beyond this sum would cost more than they save; callers evaluate the distance
  // of every pair instead.
  static constexpr uint64_t kMaxSum = uint64_t{1} << 22;

  IntersectionThreshold(float threshold, uint64_t max_sum);

  uint32_t min_common(uint64_t sum) const { return table_[sum]; }
  const uint32_t* data() const { return table_.data(); }

 private:
  std::vector<uint32_t> table_;
};

}  // namespace morva

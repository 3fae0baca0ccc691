/*
 * Checks bit and real fingerprints and the Tanimoto distance over them, and asserts at compile
 * time that Tanimoto and both string aligners meet the Distance concept. Helpers build
 * fingerprints from bools, floats or lists of set positions, and read a float's raw bits so that
 * results can be compared bit for bit. The tests cover how bits pack into words, the length
 * limits, the ordered sum that real norms must reproduce, worked Tanimoto values in both argument
 * orders, a bitwise reference count for the bit kernel, and the count and spread of random
 * fingerprints.
 */
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "check.hpp"
#include "morva/core/distance.hpp"
#include "internal_error.hpp"
#include "morva/kernels/alignments/parasail/global.hpp"
#include "morva/kernels/alignments/parasail/local.hpp"
#include "morva/kernels/molecules/tanimoto.hpp"

using namespace morva;

static_assert(Distance<Tanimoto, BitFingerprint>);
static_assert(Distance<Tanimoto, RealFingerprint>);
static_assert(Distance<LocalAligner, std::string>);
static_assert(Distance<GlobalAligner, std::string>);

namespace {

BitFingerprint bits(std::vector<bool> v) { return BitFingerprint::from_bools(v); }
RealFingerprint reals(std::vector<float> v) { return RealFingerprint(std::move(v)); }

// Every listed position must be below len, because BitSet::set refuses a position at or past the
// length. A repeated position just sets the same bit again.
BitFingerprint with_positions(uint64_t len, std::vector<uint64_t> on) {
  BitSet set(len);
  for (auto i : on) set.set(i);
  return BitFingerprint(std::move(set));
}

// Comparing raw bits tells -0.0 from +0.0 and tells NaN payloads apart, which == on floats cannot
// do.
uint32_t f32_bits(float x) {
  uint32_t u;
  std::memcpy(&u, &x, 4);
  return u;
}

}  // namespace

TEST(bit_fingerprint_counts_and_positions) {
  auto fp = bits({true, false, true, true});
  CHECK_EQ(fp.len(), 4u);
  CHECK_EQ(fp.count(), 3u);
  CHECK_EQ(fp.words().size(), 1u);
  // Input bit i becomes bit i of the word, counting from the low end, so {1,0,1,1} gives 1 + 4 + 8
  // = 0b1101.
  CHECK_EQ(fp.words()[0], 0b1101u);
  // 130 bits take three words (64 + 64 + 2), and position 129 is the second bit of the third word.
  auto wide = with_positions(130, {0, 64, 129});
  CHECK_EQ(wide.words().size(), 3u);
  CHECK_EQ(wide.count(), 3u);
  CHECK(wide.bits().test(129) && !wide.bits().test(128));
  CHECK_EQ(internal_error_of([] { BitSet(10).set(10); }),
           std::string("bit position 10 is out of range for a fingerprint of 10 bits"));
}

// The word count of lengths within 63 of 2^64 does not wrap to zero; a fingerprint longer
// than its 32-bit count allows is refused before anything is allocated.
TEST(bit_lengths_near_the_limits) {
  // Lengths round up to whole 64-bit words, so 65 bits take 2 words. Both of the largest lengths
  // round up to 2^64 / 64 = 2^58 words.
  const std::pair<uint64_t, uint64_t> words[] = {
      {0, 0}, {1, 1}, {64, 1}, {65, 2}, {UINT64_MAX - 62, uint64_t{1} << 58}, {UINT64_MAX, uint64_t{1} << 58}};
  for (auto [len, count] : words) CHECK_EQ(BitSet::word_count(len), count);
  CHECK(internal_error_of([] { BitFingerprint::random(kMaxBitFingerprintLength + 1, 0); }).find("32-bit") !=
        std::string::npos);
  CHECK(internal_error_of([] { BitFingerprint::random(UINT64_MAX, 1); }).find("32-bit") != std::string::npos);
}

TEST(real_fingerprint_norm_starts_from_negative_zero) {
  CHECK_EQ(f32_bits(reals({}).norm_sq()), f32_bits(-0.0f));
  CHECK_EQ(f32_bits(RealFingerprint().norm_sq()), f32_bits(-0.0f));
  CHECK_EQ(f32_bits(reals({-0.0f}).norm_sq()), f32_bits(0.0f));  // -0 + +0 = +0
  CHECK_EQ(reals({1.0f, 0.0f, 1.0f}).norm_sq(), 2.0f);
  // Each square is rounded before the add: 0.1f^2 rounded, then summed in order.
  const float x = 0.1f, sq = x * x;
  // The expected value is built with the same float operations in the same order, so it can be
  // compared bit for bit.
  float expected = -0.0f;
  for (int i = 0; i < 3; ++i) expected += sq;
  CHECK_EQ(f32_bits(reals({x, x, x}).norm_sq()), f32_bits(expected));
}

// The norm skips zeros; it must equal the plain sum of every square in index order from
// -0.0, bit for bit, whatever the zeros, signs, NaNs, infinities, underflows and lengths.
TEST(real_fingerprint_norm_equals_the_plain_ordered_sum) {
  // The reference sum skips nothing and reorders nothing, and each square is stored as a float
  // before it is added.
  const auto plain = [](const std::vector<float>& v) {
    float sum = -0.0f;
    for (float x : v) {
      const float square = x * x;
      sum += square;
    }
    return sum;
  };
  // nan_payload is given by its bit pattern rather than by NAN, so any change to the payload shows
  // in the bitwise comparison.
  const float nan_payload = std::bit_cast<float>(0x7fc12345u), tiny = 1e-30f, huge = 3e19f;
  std::vector<std::vector<float>> cases = {
      {},
      {-0.0f},
      {0.0f, -0.0f, tiny},
      std::vector<float>(31, 0.0f),
      std::vector<float>(33, -0.0f),
      {0.0f, 0.0f, 1.5f, 0.0f, -2.25f},
      {0.0f, nan_payload, 1.0f},
      {tiny, -tiny, 0.0f, 0.1f},  // squares that underflow to zero
      {huge, huge, -1.0f},         // squares that overflow to infinity
      {INFINITY, 0.0f, -INFINITY, nan_payload},
  };
  // The random cases use lengths on both sides of 32, 64 and 2048, with densities running from no
  // drawn values to all drawn. Entries that are not drawn are +0.0 or, on a coin flip, -0.0.
  std::mt19937_64 rng(13);
  std::uniform_real_distribution<float> value(-3.0f, 3.0f);
  for (size_t len : {1u, 31u, 32u, 33u, 64u, 100u, 2048u, 2049u}) {
    for (double density : {0.0, 0.02, 0.5, 1.0}) {
      std::vector<float> v(len, 0.0f);
      for (float& x : v) {
        if (std::uniform_real_distribution<double>(0, 1)(rng) < density) x = value(rng);
        else if (rng() % 2) x = -0.0f;
      }
      cases.push_back(std::move(v));
    }
  }
  for (const auto& c : cases) CHECK_EQ(f32_bits(reals(c).norm_sq()), f32_bits(plain(c)));
}

TEST(tanimoto_worked_examples) {
  const Tanimoto t;
  // Worked values: 1011 and 1110 share 2 of the 4 bits set in either, so the distance is 1 - 2/4 =
  // 0.5. An all-zero pair of any lengths gives 0. Lengths 4 and 1000 share {2} out of {2, 700}, as
  // if the shorter one were padded with zeros.
  struct BitCase {
    BitFingerprint a, b;
    float expected;
  } bit_cases[] = {
      {bits({true, false, true, true}), bits({true, true, true, false}), 0.5f},
      {bits({false, false}), bits(std::vector<bool>(300, false)), 0.0f},
      {bits({}), bits({}), 0.0f},
      {bits({false, false}), bits({false, true}), 1.0f},
      {with_positions(4, {2}), with_positions(1000, {2, 700}), 0.5f},  // lengths 4 and 1000
  };
  for (const auto& c : bit_cases) {
    CHECK_EQ(t.call(c.a, c.b), c.expected);
    CHECK_EQ(t.call(c.b, c.a), c.expected);
  }
  // The expected values match 1 - a·b / (|a|² + |b|² - a·b), with missing elements taken as zero.
  // So {1} and {-1} give 1 + 1/3, which is above 1, and {1,2} and {1} give 1 - 1/5.
  struct RealCase {
    std::vector<float> a, b;
    double expected;  // as Python sees the widened f32
  } real_cases[] = {
      {{1, 0, 1}, {0, 1, 1}, 0.6666666269302368},
      {{1}, {-1}, 1.3333333730697632},
      {{1, 2}, {1}, 0.800000011920929},
      {{}, {}, 0.0},
      {{0, 0}, {0}, 0.0},
      {{0}, {1}, 1.0},
  };
  for (const auto& c : real_cases) {
    // Widening to double makes the check exact: the kernel's float must equal the listed rounded
    // value, such as 2/3 rounded to float.
    CHECK_EQ((double)t.call(reals(c.a), reals(c.b)), c.expected);
    CHECK_EQ((double)t.call(reals(c.b), reals(c.a)), c.expected);
  }
  CHECK(std::isnan(t.call(reals({NAN, 1}), reals({1, 1}))));
}

TEST(tanimoto_bit_kernel_agrees_with_a_bitwise_count) {
  random::SeedableGenerator gen(7);
  const Tanimoto t;
  for (uint64_t len : {1u, 63u, 64u, 65u, 1024u, 2048u, 2049u}) {
    for (int round = 0; round < 20; ++round) {
      // Odd rounds use equal lengths. Even rounds give b about half of a's length, so the
      // reference must count the bits past the shorter fingerprint as unset.
      const uint64_t other_len = round % 2 ? len : len / 2 + 1;
      auto a = BitFingerprint::random_with(len, random::uniform_u64(gen, len + 1), gen);
      auto b = BitFingerprint::random_with(other_len, random::uniform_u64(gen, other_len + 1), gen);
      uint32_t both = 0, either = 0;
      for (uint64_t i = 0; i < std::max(len, other_len); ++i) {
        both += a.bits().test(i) && b.bits().test(i);
        either += a.bits().test(i) || b.bits().test(i);
      }
      // The reference is computed in float, like the kernel, so the two can agree bit for bit. An
      // empty union gives 0.
      const float expected = either == 0 ? 0.0f : 1.0f - (float)both / (float)either;
      CHECK_EQ(f32_bits(t.call(a, b)), f32_bits(expected));
    }
  }
}

TEST(random_fingerprints_have_exactly_count_distinct_bits) {
  random::SeedableGenerator gen(11);
  for (auto [len, count] : {std::pair<uint64_t, uint64_t>{8, 8}, {0, 0}, {100, 0}, {100, 1}, {100, 99}, {5000, 2500}}) {
    auto fp = BitFingerprint::random_with(len, count, gen);
    CHECK_EQ(fp.len(), len);
    CHECK_EQ(fp.count(), count);
  }
  CHECK_EQ(internal_error_of([&] { BitFingerprint::random_with(8, 9, gen); }), std::string("count (9) must be <= len (8)"));
  // Every position is reachable and none is favoured grossly (1 of 10 drawn 20000 times).
  std::vector<int> hits(10, 0);
  // countr_zero of the only word gives the one set position. With 20000 draws over 10 positions,
  // each position is expected about 2000 times.
  for (int i = 0; i < 20000; ++i) {
    auto fp = BitFingerprint::random_with(10, 1, gen);
    hits[std::countr_zero(fp.words()[0])]++;
  }
  for (int h : hits) CHECK(h > 1700 && h < 2300);
  // The thread's own generator gives the same shape of result.
  auto fp = BitFingerprint::random(300, 17);
  CHECK_EQ(fp.len(), 300u);
  CHECK_EQ(fp.count(), 17u);
}

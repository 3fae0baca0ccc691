// Generators and draws against known vectors. The ChaCha20 vectors are the published ones
// (RFC 8439); the ChaCha12 and seeded-stream vectors were produced with an independent
// ChaCha implementation.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <set>
#include <thread>
#include <vector>

#include "check.hpp"
#include "morva/core/random.hpp"

using namespace morva::random;

namespace {

// Counts the words a draw consumes.
struct CountingSource {
  SeedableGenerator inner;
  uint64_t words = 0;
  uint32_t next_u32() {
    ++words;
    return inner.next_u32();
  }
  uint64_t next_u64() {
    words += 2;
    return inner.next_u64();
  }
};

ChaChaKey bytes_0_to_31_key() {
  ChaChaKey key{};
  for (uint32_t i = 0; i < 8; ++i) key[i] = (4 * i) | (4 * i + 1) << 8 | (4 * i + 2) << 16 | (4 * i + 3) << 24;
  return key;
}

}  // namespace

TEST(chacha20_block_matches_rfc8439_block_vector) {
  // Key 00 01 .. 1f, block counter 1, nonce 00:00:00:09:00:00:00:4a:00:00:00:00.
  ChaChaBlock input = chacha_input(bytes_0_to_31_key(), 0, 0);
  input[12] = 1;
  input[13] = 0x09000000;
  input[14] = 0x4a000000;
  input[15] = 0;
  const ChaChaBlock expected = {0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3, 0xc7f4d1c7, 0x0368c033,
                                0x9aaa2204, 0x4e6cd4c3, 0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                                0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
  CHECK(chacha_block<20>(input) == expected);
}

TEST(chacha_streams_run_blocks_in_counter_order) {
  // Zero key and nonce: ChaCha20 keystream blocks 0 and 1 (RFC 8439 A.1 #1 and #2), and the
  // ChaCha12 block 0 for the same input.
  struct Case {
    int rounds;
    std::vector<uint32_t> first;   // words 0..3
    std::vector<uint32_t> second;  // words 16..19
  };
  const std::vector<Case> cases = {
      {20, {0xade0b876, 0x903df1a0, 0xe56a5d40, 0x28bd8653}, {0xbee7079f, 0x7a385155, 0x7c97ba98, 0x0d082d73}},
      {12, {0x6a9af49b, 0x53f95507, 0x12ce1f81, 0xd583265f}, {}},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> words;
    if (c.rounds == 20) {
      ChaChaStream<20> s(ChaChaKey{});
      for (int i = 0; i < 32; ++i) words.push_back(s.next_u32());
    } else {
      ChaChaStream<12> s(ChaChaKey{});
      for (int i = 0; i < 32; ++i) words.push_back(s.next_u32());
    }
    CHECK(std::equal(c.first.begin(), c.first.end(), words.begin()));
    CHECK(std::equal(c.second.begin(), c.second.end(), words.begin() + 16));
  }
}

TEST(seed_expansion_and_seeded_stream_are_fixed) {
  struct Case {
    uint64_t seed;
    ChaChaKey key;
    std::array<uint64_t, 4> head;   // next_u64 x 4
    std::array<uint64_t, 2> later;  // next_u64 number 32 and 33 (block 4)
  };
  const std::vector<Case> cases = {
      {0,
       {0xf973f2ec, 0x45cdb581, 0x7346f087, 0xad6cad06, 0xe3a3d0d0, 0x67e71733, 0x72ea9bf2, 0xfe7d8ad7},
       {0xbb2a3fb2cd2c6f7f, 0xc6017c948e27697b, 0x069dc102cf310a16, 0x958b761dabe5f6d0},
       {0xeadd98ee4c0bcc72, 0xad5d35116362a0a5}},
      {42,
       {0x7ba18fa4, 0x0a3d3258, 0xcca1b8ea, 0xb8140169, 0x75c88c2b, 0x54f7b418, 0xa16e448d, 0xf220dfe4},
       {0x86cc7763222724a2, 0x8af00a133fad517d, 0xa2ef6071de5134d1, 0x67e92d78fd7630b2},
       {0xec0619b0ee66b7a9, 0xde8aa9696c100e0f}},
      {UINT64_MAX,
       {0xe392472f, 0x102810d6, 0x952d5435, 0x435ef92c, 0x7b34e99a, 0x37c5dd03, 0xb0c77a63, 0x3e612043},
       {0x0fa798482e3d5fb8, 0x0a3370b44112469e, 0x12a43d6f65c61658, 0x5d082f914e51203b},
       {0x7e139e29dc379ad1, 0xf634bb27508533ea}},
  };
  for (const auto& c : cases) {
    CHECK(key_from_seed(c.seed) == c.key);
    SeedableGenerator g(c.seed);
    for (uint64_t expected : c.head) CHECK_EQ(g.next_u64(), expected);
    for (int i = 4; i < 32; ++i) g.next_u64();
    for (uint64_t expected : c.later) CHECK_EQ(g.next_u64(), expected);
  }
  // Words come out low half first.
  SeedableGenerator w(0);
  CHECK_EQ(w.next_u32(), 0xcd2c6f7fu);
  CHECK_EQ(w.next_u32(), 0xbb2a3fb2u);
}

TEST(bounded_draws_follow_the_fixed_word_recipe) {
  // Bounds 0xffffffff and 0x80000001 land in the zone that needs a second word once here.
  CountingSource g{SeedableGenerator(3)};
  const std::vector<std::pair<uint32_t, uint32_t>> draws = {
      {1, 0}, {2, 0}, {3, 2}, {10, 3}, {479001600, 68279524}, {0xffffffff, 789609222}, {0x80000001, 915886798}};
  for (auto [bound, expected] : draws) CHECK_EQ(uniform_u32(g, bound), expected);
  CHECK_EQ(g.words, 8u);
}

TEST(shuffle_reproduces_seeded_permutations) {
  struct Case {
    uint64_t seed;
    uint32_t n;
    std::vector<uint32_t> head;
    uint64_t words;
    uint64_t weighted_sum;  // sum of i * ids[i] over the whole permutation
  };
  const std::vector<Case> cases = {
      {42, 20, {17, 16, 13, 2, 1, 5, 15, 14, 19, 0, 18, 6, 8, 3, 7, 10, 11, 12, 9, 4}, 3, 1664},
      {7, 1000, {765, 656, 407, 927, 306, 644, 541, 649, 446, 738, 179, 399, 282, 476, 222, 569, 830, 437, 617, 341},
       337, 250276039},
  };
  for (const auto& c : cases) {
    CountingSource g{SeedableGenerator(c.seed)};
    std::vector<uint32_t> ids(c.n);
    std::iota(ids.begin(), ids.end(), 0u);
    shuffle(g, std::span<uint32_t>(ids));
    CHECK(std::equal(c.head.begin(), c.head.end(), ids.begin()));
    CHECK_EQ(g.words, c.words);
    uint64_t sum = 0;
    for (uint64_t i = 0; i < ids.size(); ++i) sum += i * ids[i];
    CHECK_EQ(sum, c.weighted_sum);
  }
  // Fewer than two items draw nothing.
  for (uint32_t n : {0u, 1u}) {
    CountingSource g{SeedableGenerator(1)};
    std::vector<int> items(n, 5);
    shuffle(g, std::span<int>(items));
    CHECK_EQ(g.words, 0u);
  }
}

TEST(shuffle_of_three_reaches_every_order_evenly) {
  // 6000 seeded shuffles: each of the 6 orders about 1000 times (a biased draw would
  // starve some of them far beyond this margin).
  std::map<std::vector<int>, int> seen;
  SeedableGenerator g(9);
  for (int t = 0; t < 6000; ++t) {
    std::vector<int> v = {0, 1, 2};
    shuffle(g, v);
    ++seen[v];
  }
  CHECK_EQ(seen.size(), 6u);
  for (const auto& [order, count] : seen) CHECK(count > 850 && count < 1150);
}

TEST(float_draws_stay_in_range) {
  SeedableGenerator g(5);
  double lo = 1.0, hi = 0.0;
  for (int i = 0; i < 20000; ++i) {
    const double u = unit_f64(g);
    CHECK(u >= 0.0 && u < 1.0);
    const double r = uniform_f64(g, 2.0, 2.5);
    CHECK(r >= 2.0 && r < 2.5);
    lo = std::min(lo, u);
    hi = std::max(hi, u);
  }
  CHECK(lo < 0.001 && hi > 0.999);
  // A range one ulp wide can only give its lower end.
  const double a = 1.0, b = std::nextafter(1.0, 2.0);
  for (int i = 0; i < 100; ++i) CHECK_EQ(uniform_f64(g, a, b), a);
}

TEST(wide_bounded_draws_cover_the_range) {
  SeedableGenerator g(11);
  const uint64_t bound = (uint64_t{1} << 63) + 12345;
  bool high_half = false, low_half = false;
  for (int i = 0; i < 200; ++i) {
    const uint64_t v = uniform_u64(g, bound);
    CHECK(v < bound);
    (v >= (uint64_t{1} << 62) ? high_half : low_half) = true;
  }
  CHECK(high_half && low_half);
  CHECK_EQ(uniform_u64(g, 1), 0u);
}

TEST(thread_generators_are_independent_and_outlive_rekeying) {
  // Each thread has its own OS-keyed stream; drawing well past one key's worth of output
  // keeps working.
  std::vector<uint64_t> firsts(4);
  std::vector<char> same_object(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &firsts, &same_object] {
      auto& g = thread_generator();
      same_object[t] = &g == &thread_generator();
      firsts[t] = g.next_u64();
      for (uint64_t i = 0; i < 3 * ThreadGenerator::kBlocksPerKey * 16; ++i) g.next_u32();
    });
  }
  for (auto& th : threads) th.join();
  CHECK(std::all_of(same_object.begin(), same_object.end(), [](char c) { return c != 0; }));
  CHECK_EQ(std::set<uint64_t>(firsts.begin(), firsts.end()).size(), 4u);
}

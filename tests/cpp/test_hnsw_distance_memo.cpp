#include <cstdint>

#include "check.hpp"
#include "morva/core/hnsw/distance_memo.hpp"

using namespace morva;

TEST(hnsw_distance_memo_holds_what_was_put_until_cleared) {
  DistanceMemo memo;
  CHECK(memo.find(0) == nullptr);
  const uint32_t n = 5000;  // several growths
  for (uint32_t i = 0; i < n; ++i) memo.put(i * 2654435761u, static_cast<float>(i));
  memo.put(UINT32_MAX - 1, -1.0f);  // 0 and the largest ids are ids like any other
  CHECK_EQ(memo.size(), n + 1);
  for (uint32_t i = 0; i < n; ++i) {
    const float* d = memo.find(i * 2654435761u);
    CHECK(d != nullptr && *d == static_cast<float>(i));
  }
  CHECK(memo.find(7) == nullptr);
  CHECK(*memo.find(UINT32_MAX - 1) == -1.0f);
  memo.clear();
  CHECK_EQ(memo.size(), 0u);
  for (uint32_t i = 0; i < n; ++i) CHECK(memo.find(i * 2654435761u) == nullptr);
  memo.put(3, 0.5f);
  CHECK(*memo.find(3) == 0.5f);
  // Many clears (the generation count wraps) never bring an old entry back.
  for (uint64_t round = 0; round < (uint64_t{1} << 32) / 65536; ++round)
    for (int c = 0; c < 65536; ++c) memo.clear();
  CHECK(memo.find(3) == nullptr);
}

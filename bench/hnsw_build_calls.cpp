// Kernel calls of one approximate-index build on bit fingerprints: the index's own build,
// over the Tanimoto kernel wrapped so that every call is counted (each thread counts in a
// slot of its own, so the counting adds no shared write). The index is saved, so that its
// proximity edges can be read back through the Python interface from the same build.
//
// Usage: hnsw_build_calls FINGERPRINTS INDEX_FILE [name=value ...]
//   FINGERPRINTS: two little-endian u64 (item count, bits per item), then each item's bits
//   as little-endian u64 words (bit i is bit i % 64 of word i / 64).
//   name: m, m_max, m_max0, ef_construction, cache_capacity, n_threads (integers),
//   proximity_threshold (a number, narrowed to single precision like the Python
//   argument), strict_ef, shuffle (0 or 1).
// Prints: "calls <kernel calls> seconds <build wall time> edges <proximity edges>"
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "morva/core/hnsw/state.hpp"
#include "morva/kernels/molecules/tanimoto.hpp"
#include "morva/utils/fingerprints.hpp"

namespace {

struct alignas(64) ThreadCount {
  std::atomic<uint64_t> calls{0};
};

std::mutex counts_mutex;
std::deque<ThreadCount> counts;

ThreadCount& this_thread_count() {
  thread_local ThreadCount* mine = [] {
    std::lock_guard guard(counts_mutex);
    return &counts.emplace_back();
  }();
  return *mine;
}

uint64_t total_calls() {
  std::lock_guard guard(counts_mutex);
  uint64_t total = 0;
  for (const ThreadCount& c : counts) total += c.calls.load(std::memory_order_relaxed);
  return total;
}

struct CountedTanimoto {
  morva::Tanimoto inner;
  float call(const morva::BitFingerprint& a, const morva::BitFingerprint& b) const {
    std::atomic<uint64_t>& n = this_thread_count().calls;  // one writer per slot
    n.store(n.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return inner.call(a, b);
  }
};

std::vector<morva::BitFingerprint> read_fingerprints(const char* path) {
  std::ifstream in(path, std::ios::binary);
  uint64_t header[2] = {0, 0};
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(2);
  }
  const uint64_t n = header[0], bits = header[1], words = (bits + 63) / 64;
  std::vector<morva::BitFingerprint> items;
  items.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    std::vector<uint64_t> w(words);
    if (!in.read(reinterpret_cast<char*>(w.data()), static_cast<std::streamsize>(words * 8))) {
      std::fprintf(stderr, "%s ends before item %llu\n", path, static_cast<unsigned long long>(i));
      std::exit(2);
    }
    items.emplace_back(morva::BitSet(bits, std::move(w)));
  }
  return items;
}

void set_value(morva::HNSWConfig& c, const std::string& name, const std::string& value) {
  const uint64_t u = std::strtoull(value.c_str(), nullptr, 10);
  if (name == "m") c.m = u;
  else if (name == "m_max") c.m_max = u;
  else if (name == "m_max0") c.m_max0 = u;
  else if (name == "ef_construction") c.ef_construction = u;
  else if (name == "cache_capacity") c.cache_capacity = u;
  else if (name == "n_threads") c.n_threads = u;
  else if (name == "proximity_threshold") c.proximity_threshold = static_cast<float>(std::strtod(value.c_str(), nullptr));
  else if (name == "strict_ef") c.strict_ef = u != 0;
  else if (name == "shuffle") c.shuffle = u != 0;
  else {
    std::fprintf(stderr, "unknown setting %s\n", name.c_str());
    std::exit(2);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FINGERPRINTS INDEX_FILE [name=value ...]\n", argv[0]);
    return 2;
  }
  morva::HNSWConfig config;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "expected name=value: %s\n", argv[i]);
      return 2;
    }
    set_value(config, arg.substr(0, eq), arg.substr(eq + 1));
  }
  auto state = morva::HNSWState<morva::BitFingerprint, CountedTanimoto>::create(read_fingerprints(argv[1]),
                                                                               CountedTanimoto{}, config);
  if (!state) {
    std::fprintf(stderr, "%s\n", state.error().c_str());
    return 1;
  }
  const uint64_t before = total_calls();
  const auto start = std::chrono::steady_clock::now();
  if (auto built = state.value()->build(std::nullopt); !built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const uint64_t calls = total_calls() - before;
  if (auto saved = state.value()->save(argv[2]); !saved) {
    std::fprintf(stderr, "%s\n", saved.error().c_str());
    return 1;
  }
  std::printf("calls %llu seconds %.3f edges %zu\n", static_cast<unsigned long long>(calls), seconds,
              state.value()->edges()->size());
  return 0;
}

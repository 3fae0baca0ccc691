#include "morva/kernels/molecules/tanimoto_rows.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace morva {
namespace {

constexpr size_t kHugePage = size_t{1} << 21;

// Zeroed memory for `bytes`, 64-byte aligned. A block of a huge page or more is aligned to
// huge pages and offered to the kernel for them: a search touches rows all over the block,
// and with small pages nearly every row would cost an address-translation miss.
uint64_t* zeroed_rows(size_t bytes) {
  const size_t align = bytes >= kHugePage ? kHugePage : 64;
  bytes = std::max<size_t>((bytes + align - 1) / align * align, align);
  void* p = std::aligned_alloc(align, bytes);
  if (p == nullptr) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (align == kHugePage) madvise(p, bytes, MADV_HUGEPAGE);  // advice only: a refusal changes nothing
#endif
  std::memset(p, 0, bytes);
  return static_cast<uint64_t*>(p);
}

}  // namespace

void TanimotoBitRows::Release::operator()(uint64_t* p) const { std::free(p); }

TanimotoBitRows::TanimotoBitRows(std::span<const BitFingerprint> items) {
  size_t words = 0;
  for (const BitFingerprint& fp : items) words = std::max(words, fp.words().size());
  stride_ = std::max<size_t>(8, (words + 7) / 8 * 8);
  words_.reset(zeroed_rows(items.size() * stride_ * sizeof(uint64_t)));
  counts_.resize(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const std::vector<uint64_t>& src = items[i].words();
    std::copy(src.begin(), src.end(), words_.get() + i * stride_);
    counts_[i] = items[i].count();  // the cached count, as Tanimoto::call uses it
  }
}

}  // namespace morva

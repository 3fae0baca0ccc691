// A structure comparison allocates nothing once its thread has aligned structures of the
// same sizes before: records keep their positions in the form the aligner reads, and the
// aligner's working memory stays with the thread.
//
// The runner's operator new counts the allocations of a thread while that thread's counter
// is switched on; elsewhere it behaves as the standard one.
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "check.hpp"
#include "morva/kernels/usalign/kernel.hpp"
#include "morva/kernels/usalign/pdb_structure.hpp"
#include "test_data.hpp"

namespace {

thread_local bool counting = false;
thread_local long allocations = 0;

void* allocate(std::size_t size, std::size_t align) {
  if (counting) ++allocations;
  if (size == 0) size = 1;
  void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (size + align - 1) / align * align)
                                               : std::malloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size, 0); }
void* operator new[](std::size_t size) { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size, 0);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size, 0);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

TEST(structure_comparison_allocates_nothing_after_warm_up) {
  std::vector<morva::PdbStructure> s;
  for (const char* name : {"pdb/1ubi.pdb.gz", "pdb/d1asha_.pdb.gz", "pdb/1g5aA03.pdb.gz", "pdb/2gb1_truncated.pdb.gz"}) {
    auto loaded = morva::PdbStructure::load(test_data_path(name));
    CHECK(loaded.ok());
    s.push_back(loaded.value());
  }
  const morva::USAlignKernel kernels[] = {{true, 0}, {false, 1}, {false, 2}};
  auto all_pairs = [&] {
    float sum = 0.0f;
    for (const auto& k : kernels)
      for (const auto& a : s)
        for (const auto& b : s) sum += k.call(a, b);
    return sum;
  };
  const float warm = all_pairs();
  allocations = 0;
  counting = true;
  const float again = all_pairs();
  counting = false;
  CHECK_EQ(allocations, 0L);
  CHECK_EQ(again, warm);  // the reused working memory changes no result
  // The counter does see allocations.
  counting = true;
  { std::vector<int> v(10); }
  counting = false;
  CHECK_EQ(allocations, 1L);
}

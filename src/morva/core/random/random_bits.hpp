// A type-erased source of random bits.
//
// Any generator with `next_u32()` and `next_u64()` can lend itself here, so the
// algorithms stay non-templated; the draws are cheap next to the row scans around them.
// It satisfies the generator interface of morva/core/random.hpp, whose draws and shuffle apply.
#pragma once

#include <cstdint>

namespace morva {

class RandomBits {
 public:
  template <class Gen>
  explicit RandomBits(Gen& gen)
      : state_(&gen),
        next32_(+[](void* s) -> uint32_t { return static_cast<Gen*>(s)->next_u32(); }),
        next64_(+[](void* s) -> uint64_t { return static_cast<Gen*>(s)->next_u64(); }) {}
  uint32_t next_u32() { return next32_(state_); }
  uint64_t next_u64() { return next64_(state_); }

 private:
  void* state_;
  uint32_t (*next32_)(void*);
  uint64_t (*next64_)(void*);
};

}  // namespace morva

// The distances from one item to others, kept by one thread for the length of one
// insertion: the item being inserted is compared with the same items again and again (by
// the search of each layer, then by neighbour selection), and a small private table in
// the thread's own cache answers those repeats far cheaper than the shared distance cache.
#pragma once

#include <cstdint>
#include <vector>

namespace morva {

class DistanceMemo {
 public:
  // Forgets every distance, in constant time.
  void clear() {
    size_ = 0;
    if (++generation_ == 0) {  // wrapped: no old entry may look current
      for (Slot& s : slots_) s.generation = 0;
      generation_ = 1;
    }
  }

  const float* find(uint32_t id) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = home(id);; i = (i + 1) & mask()) {
      const Slot& s = slots_[i];
      if (s.generation != generation_) return nullptr;
      if (s.id == id) return &s.distance;
    }
  }

  // For an id not held yet.
  void put(uint32_t id, float distance) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    place(id, distance);
  }

  size_t size() const { return size_; }

 private:
  struct Slot {
    uint32_t id = 0;
    uint32_t generation = 0;  // current when equal to the table's
    float distance = 0;
  };

  size_t mask() const { return slots_.size() - 1; }
  size_t home(uint32_t id) const { return static_cast<size_t>((id * 0x9E3779B1u) >> (32 - bits_)); }

  void place(uint32_t id, float distance) {
    size_t i = home(id);
    while (slots_[i].generation == generation_) i = (i + 1) & mask();
    slots_[i] = Slot{id, generation_, distance};
    ++size_;
  }

  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    bits_ = old.empty() ? 8 : bits_ + 1;
    slots_.assign(size_t{1} << bits_, Slot{});
    const uint32_t current = generation_;
    size_ = 0;
    for (const Slot& s : old)
      if (s.generation == current) place(s.id, s.distance);
  }

  std::vector<Slot> slots_;
  uint32_t bits_ = 0;
  uint32_t generation_ = 1;
  size_t size_ = 0;
};

}  // namespace morva

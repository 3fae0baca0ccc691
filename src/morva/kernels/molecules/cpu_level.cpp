/*
 * Picks the instruction-set level that selects the fingerprint bodies. Hardware detection runs
 * once, in a function-local static. cpu_level() starts from that answer and can only be lowered by
 * MORVA_CPU_LEVEL. cpu_level_name() supplies the exact strings that the variable is compared
 * against.
 */
#include "morva/kernels/molecules/cpu_level.hpp"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace morva {

CpuLevel cpu_level_supported() {
#if MORVA_HAS_TARGETS
  // The static lambda runs once, even with concurrent first calls.
  static const CpuLevel level = [] {
    __builtin_cpu_init();
    // All four AVX-512 features are required. If any one is missing, detection falls through to
    // the AVX2 check.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vpopcntdq"))
      return CpuLevel::Avx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi") &&
        __builtin_cpu_supports("bmi2"))
      return CpuLevel::Avx2;
    if (__builtin_cpu_supports("popcnt")) return CpuLevel::Popcnt;
    return CpuLevel::Baseline;
  }();
  return level;
#else
  return CpuLevel::Baseline;
#endif
}

CpuLevel cpu_level() {
  static const CpuLevel level = [] {
    CpuLevel best = cpu_level_supported();
    if (const char* asked = std::getenv("MORVA_CPU_LEVEL")) {
      for (CpuLevel l : {CpuLevel::Baseline, CpuLevel::Popcnt, CpuLevel::Avx2, CpuLevel::Avx512}) {
        // Only a lower level takes effect. A higher or unknown name leaves the detected level
        // unchanged.
        if (std::strcmp(asked, cpu_level_name(l)) == 0 && l < best) best = l;
      }
    }
    return best;
  }();
  return level;
}

const char* cpu_level_name(CpuLevel level) {
  switch (level) {
    case CpuLevel::Baseline: return "baseline";
    case CpuLevel::Popcnt: return "popcnt";
    case CpuLevel::Avx2: return "avx2";
    case CpuLevel::Avx512: return "avx512";
  }
  // Reached only by a value outside the four enumerators.
  return "baseline";
}

}  // namespace morva

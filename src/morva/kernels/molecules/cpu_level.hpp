// Instruction-set levels of the fingerprint kernels. The library is built for baseline
// x86-64; the faster bodies are compiled for their own targets when MORVA_HAS_TARGETS is
// set and picked at run time with cpu_level(). With MORVA_NO_TARGET_CLONES defined
// (sanitizer builds) every body compiles for the baseline and cpu_level() answers Baseline.
#pragma once

#include <cstdint>

namespace morva {

enum class CpuLevel : uint8_t {
  Baseline,  // SSE2, popcount by bit arithmetic
  Popcnt,    // scalar POPCNT
  Avx2,      // AVX2 nibble lookups beside scalar POPCNT
  Avx512,    // AVX-512 with VPOPCNTDQ
};

#if defined(__x86_64__) && defined(__GNUC__) && !defined(MORVA_NO_TARGET_CLONES)
#define MORVA_HAS_TARGETS 1
#else
#define MORVA_HAS_TARGETS 0
#endif

// The best level the running processor supports (asked once), lowered by the environment
// variable MORVA_CPU_LEVEL when it names a level ("baseline", "popcnt", "avx2", "avx512"),
// which lets tests and benchmarks run every body on one machine.
CpuLevel cpu_level();
// The highest level the processor supports, whatever the environment says.
CpuLevel cpu_level_supported();
const char* cpu_level_name(CpuLevel level);

}  // namespace morva

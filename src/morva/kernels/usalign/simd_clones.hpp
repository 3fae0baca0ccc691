// Marks a function to be compiled for AVX2 and for the baseline instruction set, the
// version being chosen when the library loads. Floating-point contraction is off for the
// whole build, so both versions compute bit-identical results.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(MORVA_NO_TARGET_CLONES)
#define MORVA_SIMD_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define MORVA_SIMD_CLONES
#endif

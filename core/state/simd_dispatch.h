// Run-time choice of a kernel's instruction set: a function marked
// RUX_TARGET_CLONES is compiled for baseline x86-64 and for AVX2, and the
// loader picks the AVX2 form on processors that have it. The forms compute
// the same values (no contraction of multiply-adds in either, as everywhere
// in the core); only their speed differs. Not under the sanitizers, whose
// run-time cannot serve the loader's early calls to the choosing functions.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(RUX_NO_DISPATCH) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define RUX_TARGET_CLONES [[gnu::target_clones("avx2", "default")]]
#else
#define RUX_TARGET_CLONES
#endif

// A kernel whose AVX2 form is a different algorithm (eight-lane vectors
// where the portable form works sample by sample): the AVX2 form is marked
// RUX_TARGET_AVX2 and called when rux::cpu_has_avx2 says so, in code guarded
// by RUX_AVX2_KERNELS. Both forms compute the same values.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(RUX_NO_DISPATCH) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define RUX_AVX2_KERNELS 1
#define RUX_TARGET_AVX2 [[gnu::target("avx2")]]
namespace rux {
inline const bool cpu_has_avx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
}  // namespace rux
#else
#define RUX_AVX2_KERNELS 0
#endif

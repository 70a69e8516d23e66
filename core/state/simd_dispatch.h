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

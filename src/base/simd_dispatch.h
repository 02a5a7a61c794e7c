#pragma once

// Hot pixel kernels are compiled twice, for the x86-64 baseline and for AVX2 with FMA, and the caller picks the copy
// that the processor runs. A kernel source names its functions inside `namespace REROVO_VUZ_SIMD_NAMESPACE`, its
// header declares them with REROVO_VUZ_SIMD_DECLARE, and its component lists it in rerovo_vuz_simd_kernels() in CMake.
//
// The AVX2 copy must define nothing outside that namespace that another file could also define, such as a standard
// template instantiated with our types, or the linker may keep its AVX2 body for callers on any processor; the test
// simd_objects_keep_to_themselves looks for such symbols.

#ifndef REROVO_VUZ_SIMD_NAMESPACE
#define REROVO_VUZ_SIMD_NAMESPACE simd_baseline
#endif

/// Declares the same functions in the namespace of each copy.
#define REROVO_VUZ_SIMD_DECLARE(...)                                                                                   \
    namespace simd_baseline {                                                                                          \
    __VA_ARGS__                                                                                                        \
    }                                                                                                                  \
    namespace simd_avx2 {                                                                                              \
    __VA_ARGS__                                                                                                        \
    }

/// The copy of a function declared so that suits this processor.
#define REROVO_VUZ_SIMD_CHOOSE(name) ::rerovo_vuz::chooseSimdKernel(&simd_baseline::name, &simd_avx2::name)

namespace rerovo_vuz {

/// True when the processor and the system run the AVX2 copies. Any thread; found out once.
bool cpuRunsAvx2();

template <class Function>
Function* chooseSimdKernel(Function* baseline, Function* avx2)
{
    return cpuRunsAvx2() ? avx2 : baseline;
}

} // namespace rerovo_vuz

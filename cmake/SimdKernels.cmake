# rerovo_vuz_simd_kernels(TARGET source...)
#
# Compiles each kernel source of TARGET a second time, for AVX2 with FMA, into the namespace simd_avx2, beside the
# baseline copy that the component builds into simd_baseline. base/simd_dispatch.h says how a caller picks one.
#
# Both copies are optimised fully, whatever the build type, and contract no a * b + c of their own accord, so that
# the two give the same floats unless a kernel asks for a fused multiply-add itself.

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64")
    set(REROVO_VUZ_SIMD_AVX2_BUILT 1)
    # Haswell's set, which every AVX2 processor has; base/simd_dispatch.cpp asks for the same.
    set(simd_avx2_options -mavx2 -mfma -mf16c -mpopcnt -include immintrin.h)
    # OpenCV's headers widen their universal intrinsics only for these, and name their namespace after the mode so
    # that its inline functions in this copy never stand in for the baseline's.
    set(simd_avx2_definitions CV_CPU_DISPATCH_MODE=AVX2 CV_SSE3=1 CV_SSSE3=1 CV_SSE4_1=1 CV_SSE4_2=1 CV_POPCNT=1
        CV_AVX=1 CV_FP16=1 CV_AVX2=1 CV_FMA3=1)
    set(simd_options -O3 -fno-math-errno -fno-trapping-math -ffp-contract=off)
else()
    # Elsewhere the second copy is the baseline again, and never chosen.
    set(REROVO_VUZ_SIMD_AVX2_BUILT 0)
    set(simd_avx2_options)
    set(simd_avx2_definitions)
    set(simd_options)
endif()

function(rerovo_vuz_simd_kernels target)
    foreach(source IN LISTS ARGN)
        get_filename_component(stem ${source} NAME_WE)
        get_filename_component(folder ${source} DIRECTORY)
        set(copy ${CMAKE_CURRENT_BINARY_DIR}/simd_avx2/${folder}/${stem}.avx2.cpp)
        # Included by its path below src/, so that every checkout shares the compiler's cache.
        file(CONFIGURE OUTPUT ${copy} CONTENT "#include \"${source}\"\n")
        target_sources(${target} PRIVATE ${copy})
        set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "${simd_options}")
        set_source_files_properties(${copy} PROPERTIES
            COMPILE_OPTIONS "${simd_options};${simd_avx2_options}"
            COMPILE_DEFINITIONS "REROVO_VUZ_SIMD_NAMESPACE=simd_avx2;${simd_avx2_definitions}")
        set_property(GLOBAL APPEND PROPERTY REROVO_VUZ_SIMD_COPIES ${target})
    endforeach()
endfunction()

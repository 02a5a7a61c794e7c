#include "base/simd_dispatch.h"

namespace rerovo_vuz {
namespace {

bool detectAvx2()
{
#if REROVO_VUZ_SIMD_AVX2_BUILT && (defined(__GNUC__) || defined(__clang__))
    // These also ask whether the system saves the wide registers on a switch of threads.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c")
        && __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

} // namespace

bool cpuRunsAvx2()
{
    static const bool runs = detectAvx2();
    return runs;
}

} // namespace rerovo_vuz

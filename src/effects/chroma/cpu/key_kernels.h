#pragma once

#include "base/simd_dispatch.h"
#include "effects/chroma/image_view.h"

// The keyer's hottest loops, in a copy for the baseline and one for AVX2 (see base/simd_dispatch.h). Both give the
// same bytes as the rules that they stand in for, one pixel at a time.

namespace rerovo_vuz::bytedance_cv {

/// What the plain pixels of one frame depend on: the parameters and the key, as the rules use them.
struct PlainMatte {
    float similarity = 0;
    float smoothness = 0;
    float spillWidth = 0;
    float opacity = 1;
    float alphaLow = 0;
    float alphaHigh = 1;
    /// What the rules give a pixel that the key leaves whole and that has no alpha of its own.
    float alphaOfOpaque = 1;
    float shadowKeep = 0;
    float edgeDecontaminate = 0;
    float detail = 0;
    /// The rescue of dull pixels before a fixed key.
    bool rescuesDull = false;
    bool rescuesForeground = false;

    /// Of the global key.
    bool keyIsBlue = false;
    float keyLuma = 0;
    bool hasSecondary = false;
    float secondaryLuma = 0;
    float secondaryCb = 0;
    float secondaryCr = 0;

    /// A tone curve without gamma, of this gain and offset. Without one, no pixel is plainly opaque.
    bool linearTone = false;
    float gain = 1;
    float offset = 0;
};

/// A pixel that the rules must judge, with what they start from.
struct PixelLeft {
    int x = 0;
    float r = 0;
    float g = 0;
    float b = 0;
    float alpha = 0;
    float distance = 0;
};

REROVO_VUZ_SIMD_DECLARE(
    /// Keys the plain pixels of a row of `width`, backdrop and whole subject, a vector at a time from the first pixel,
    /// and lists the others in `left`, which has room for `width`. Returns the first pixel that it did not reach,
    /// where a scalar tail begins, and sets `leftCount`. `keys` holds each pixel's key; `surroundings` is null unless
    /// distances are averaged. Any thread.
    int keyPlainPixels(const PlainMatte& matte, const Rgba8* input, const Color* keys, const float* surroundings,
                       int width, Rgba8* output, PixelLeft* left, int& leftCount);

    /// Lays `count` premultiplied pixels over as many of `background`, whole vectors only. Returns how many it did.
    int compositeOverPixels(const Rgba8* background, Rgba8* keyed, int count);)

/// One copy of the kernels. The engine takes the one that suits the processor, and a test may ask for either.
struct KeyKernels {
    decltype(&simd_baseline::keyPlainPixels) keyPlainPixels = nullptr;
    decltype(&simd_baseline::compositeOverPixels) compositeOverPixels = nullptr;

    static KeyKernels baseline() { return {simd_baseline::keyPlainPixels, simd_baseline::compositeOverPixels}; }
    /// Only where cpuRunsAvx2().
    static KeyKernels avx2() { return {simd_avx2::keyPlainPixels, simd_avx2::compositeOverPixels}; }
    static KeyKernels chosen() { return cpuRunsAvx2() ? avx2() : baseline(); }
};

} // namespace rerovo_vuz::bytedance_cv

/*
 * Converts interleaved device samples to floats by one generic loop, chosen by encoding and depth,
 * dropping the channels beyond those asked for.
 */
#include "audio/sample_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rerovo_vuz::recording {

bool convertToFloat(const std::byte* frames, const platform::PcmFormat& format, std::uint32_t channels,
                    std::span<float> output)
{
    // Subtracts the value of silence, then divides by full scale: the 8-bit value 192 gives (192 -
    // 128) / 128 = 0.5.
    const auto convert = [&]<class Sample>(Sample silence, float fullScale) {
        for (auto value = output.begin(); value != output.end(); frames += format.blockAlign) {
            for (std::uint32_t channel = 0; channel < channels; ++channel) {
                Sample sample;
                // Copied bytewise, because the buffer need not be aligned for the sample type.
                std::memcpy(&sample, frames + channel * sizeof(Sample), sizeof(Sample));
                *value++ = static_cast<float>(sample - silence) / fullScale;
            }
        }
        return std::ranges::all_of(output, [](float value) { return std::isfinite(value); });
    };

    // Float is accepted at 32 bits only.
    if (format.encoding == platform::SampleEncoding::Float)
        return format.bitsPerSample == 32 && convert(0.0f, 1);
    switch (format.bitsPerSample) {
    case 8:
        return convert(std::uint8_t{128}, 0x1p7f);
    case 16:
        return convert(std::int16_t{0}, 0x1p15f);
    case 32:
        return convert(std::int32_t{0}, 0x1p31f);
    default:
        return false;
    }
}

} // namespace rerovo_vuz::recording

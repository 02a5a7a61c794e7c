#pragma once

#include "platform/pcm.h"

#include <cstddef>
#include <span>

namespace rerovo_vuz::recording {

/// Fills `output` with the first `channels` channels of `frames`, as floats. False for a depth that we do not know,
/// and for a sample that is not a finite number.
[[nodiscard]] bool convertToFloat(const std::byte* frames, const platform::PcmFormat& format, std::uint32_t channels,
                                  std::span<float> output);

} // namespace rerovo_vuz::recording

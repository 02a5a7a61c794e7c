#pragma once

#include "base/status.h"
#include "platform/port.h"

#include <span>
#include <vector>

namespace rerovo_vuz::platform {

/// Changes the rate of interleaved float samples. It belongs to the thread that made it, which is in an apartment.
class Resampler {
public:
    virtual ~Resampler() = default;

    /// Takes whole frames, and appends whatever is ready to `output`.
    virtual Status process(std::span<const float> samples, std::vector<float>& output) = 0;
    /// No more input will come: appends what the filter still holds.
    virtual Status drain(std::vector<float>& output) = 0;
};

/// Any thread.
class Resamplers {
public:
    virtual ~Resamplers() = default;

    /// For one or two channels.
    virtual Status create(std::uint32_t inputRate, std::uint32_t outputRate, std::uint32_t channels,
                          std::unique_ptr<Resampler>& resampler) = 0;
};

Port<Resamplers>& resamplers();

} // namespace rerovo_vuz::platform

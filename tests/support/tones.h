#pragma once

#include <cmath>
#include <complex>
#include <numbers>
#include <span>
#include <vector>

// Header only and without Qt, for the tests of the adapters too.

namespace rerovo_vuz::test {

inline double phaseOf(double hertz, std::size_t frame, double rate)
{
    return 2 * std::numbers::pi * hertz * static_cast<double>(frame) / rate;
}

/// One channel of a sine.
inline std::vector<float> tone(double hertz, double amplitude, std::size_t frames, double rate = 48'000)
{
    std::vector<float> samples(frames);
    for (std::size_t frame = 0; frame < frames; ++frame)
        samples[frame] = static_cast<float>(amplitude * std::sin(phaseOf(hertz, frame, rate)));
    return samples;
}

/// The amplitude of one frequency in one channel. A gap or a jump in the tone lowers it.
inline double levelOf(double hertz, std::span<const float> samples, double rate = 48'000)
{
    std::complex<double> sum;
    for (std::size_t frame = 0; frame < samples.size(); ++frame)
        sum += static_cast<double>(samples[frame]) * std::polar(1.0, phaseOf(hertz, frame, rate));
    return 2 * std::abs(sum) / static_cast<double>(samples.size());
}

inline std::vector<float> channelOf(std::span<const float> interleaved, std::size_t channel, std::size_t channels = 2)
{
    std::vector<float> samples;
    for (std::size_t at = channel; at < interleaved.size(); at += channels)
        samples.push_back(interleaved[at]);
    return samples;
}

} // namespace rerovo_vuz::test

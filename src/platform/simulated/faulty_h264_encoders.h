#pragma once

#include "platform/h264_encoders.h"

namespace rerovo_vuz::simulation {

/// The hooks run on the encoder's thread, get the number of the sample from 0, and may block to play a slow encoder.
struct H264Faults {
    /// Offers a hardware encoder: the real software one, driven by events.
    bool hasHardware = false;
    Status openHardware;
    Status openSoftware;
    Status outputFormat;
    /// The first attempt to take an output gives status::kStreamChange.
    bool changesStream = false;
    /// The hardware encoder never reports the end of a drain.
    bool neverDrains = false;
    Status beginDrain;

    std::function<Status(std::uint64_t number)> beforeInput;
    std::function<Status(std::uint64_t number, platform::EncodedSample& sample)> afterOutput;
};

/// The real encoders, with faults. Any thread.
class FaultyH264Encoders final : public platform::H264Encoders {
public:
    /// For the encoders that are opened from now on.
    void setFaults(H264Faults faults) { m_faults.set(std::move(faults)); }

    Status countHardwareEncoders(std::uint32_t& count) override;
    platform::OpenedH264Transform open(platform::EncoderKind kind, const platform::H264Settings& settings) override;

private:
    std::shared_ptr<platform::H264Encoders> m_real = platform::h264Encoders().get();
    Guarded<H264Faults> m_faults;
};

} // namespace rerovo_vuz::simulation

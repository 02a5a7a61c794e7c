#pragma once

#include "recording/recording_video_encoder.h"

#include <QSize>

namespace rerovo_vuz {

/// In bits per second. `quality` is 0 (low), 1 (standard), 2 (high) or 3 (highest); anything else counts as 1.
std::uint32_t recordingBitrate(int quality, QSize canvas, int fps);

/// One attempt at an encoder.
struct H264Session {
    Status status;
    /// Where the attempt failed.
    std::string stage;
    /// Empty after a failure.
    std::unique_ptr<RecordingVideoEncoder> encoder;
    RecordingEncoderDiagnostics diagnostics;
    platform::H264Format muxFormat;
};

struct EncoderChoice {
    H264Session session;
    /// Why the hardware was not used; "none" when it was.
    std::string fallbackStage = "none";
};

/// Logs and returns how many hardware encoders the system has.
std::uint32_t surveyHardwareEncoders();

/// Tries the hardware, unless the environment forbids it, and then software.
EncoderChoice chooseEncoder(const platform::H264Settings& settings);

} // namespace rerovo_vuz

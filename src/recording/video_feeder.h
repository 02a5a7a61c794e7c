#pragma once

#include "recording/recording_mux.h"

#include <QSize>

namespace rerovo_vuz {

/// The thread that fits each slot's picture to the canvas, hands it to the encoder, and drains the encoder at the end.
class VideoFeeder {
public:
    VideoFeeder(RecordingSupervisor& supervisor, CfrScheduler& scheduler, RecordingVideoEncoder& encoder,
                const RecordingMux& mux, QSize canvas);

    /// Throws std::system_error when there is no thread to be had.
    void start();
    /// Returns once the encoder has given up its last picture, or the recording has failed.
    void stopRecordingVideoPipeline(bool drainToStopSlot);

private:
    using Outcome = std::optional<RecordingFailure>;

    Outcome recordingVideoEncoderLoop();
    Outcome feedSlots();
    Outcome submitRecordingVideoSample(const platform::RawVideoSample& sample);
    bool waitsForTheWriter() const;
    Outcome leaveToTheWriter();
    Outcome drainEncoder();
    void logStatistics() const;

    RecordingSupervisor& m_supervisor;
    CfrScheduler& m_scheduler;
    RecordingVideoEncoder& m_encoder;
    const RecordingMux& m_mux;
    const QSize m_canvas;
    platform::ThreadSlot m_thread;
};

} // namespace rerovo_vuz

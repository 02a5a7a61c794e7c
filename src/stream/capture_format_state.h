#pragma once

#include "stream/stream_context.h"

#include <QSize>

namespace rerovo_vuz {

/// The format that the host wants from the camera. Nothing checks the numbers before the camera negotiates.
struct SourceFormat {
    int width = 1920;
    int height = 1080;
    int fps = 30;
    VideoSourceCodec codec = VideoSourceCodec::Automatic;
    SourceFormatMatchPolicy policy = SourceFormatMatchPolicy::Preferred;
    /// The host named the codec and the policy as well.
    bool isExplicit = false;

    QSize size() const { return {width, height}; }
    CameraResolution resolution() const
    {
        return {static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), static_cast<std::uint64_t>(fps)};
    }
    bool operator==(const SourceFormat&) const = default;
};

/// The format that the camera delivers.
struct EffectiveFormat {
    int width = 0;
    int height = 0;
    double nominalFps = 0;
    double ptsMeasuredFps = 0;
    /// A frame has shown it. Until then it is only what was asked for.
    bool verified = false;
};

/// As in "1280x720@30".
QString resolutionText(const CameraResolution& resolution);

/// The wanted and the delivered format of a stream, and their document. The operation queue writes; any thread reads.
class CaptureFormatState {
public:
    struct Signals {
        std::function<void(const QString&)> captureFormatStateChanged;
    };

    /// Who decides the camera's format.
    enum class Mode { Stopped, ExclusiveConfigured, SharedReadOnly };

    CaptureFormatState(StreamContext stream, Signals emitters);

    SourceFormat sourceFormat() const { return m_state.get().source; }
    bool isShared() const { return m_state.get().mode == Mode::SharedReadOnly; }
    QString captureFormatStateJson() const;

    // Each of these announces the new document.
    void setSourceFormat(const SourceFormat& format);
    /// Ignored for a generation that is over. A shared camera keeps its last reason unless it is given another.
    void updateCaptureFormatState(quint64 generation, Mode mode, const EffectiveFormat& effective,
                                  const CameraStartFailureInfo& reason = {});
    /// Keeps the effective size and rates.
    void markStopped();
    /// Forgets all but the source format.
    void reset();

private:
    struct State {
        SourceFormat source;
        Mode mode = Mode::Stopped;
        EffectiveFormat effective;
        CameraStartFailureInfo reason;
    };

    void emitCaptureFormatState() { m_announcer.announce(); }

    const StreamContext m_stream;
    Guarded<State> m_state;
    DocumentAnnouncer m_announcer;
};

} // namespace rerovo_vuz

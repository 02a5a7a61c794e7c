#pragma once

#include "stream/pending_frame.h"
#include "stream/stream_context.h"

namespace rerovo_vuz {

/// Brings the camera's upright picture without effects to the owner's thread, while the host wants it. Any thread.
class LightLinkagePreview final : public SessionListener {
public:
    struct Signals {
        std::function<void(const QByteArray&, int, int, int)> lightLinkagePreviewFrameChanged;
    };

    LightLinkagePreview(StreamContext stream, Signals emitters);

    void setEnabled(bool enabled);

    void configureCamera(Camera& camera) override;
    void generationOpened(Camera& camera, quint64 generation) override;

private:
    struct Frame {
        QByteArray data;
        int width = 0;
        int height = 0;
        int pixelFormat = 0;
        quint64 generation = 0;
    };

    void enqueue(Frame frame);
    void deliver(const Frame& frame) const;

    const StreamContext m_stream;
    const Signals m_signals;
    std::atomic<bool> m_enabled = false;
    PendingFrame<Frame> m_pendingPreviewFrame;
};

} // namespace rerovo_vuz

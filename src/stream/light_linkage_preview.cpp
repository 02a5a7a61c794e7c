#include "stream/light_linkage_preview.h"

namespace rerovo_vuz {

LightLinkagePreview::LightLinkagePreview(StreamContext stream, Signals emitters)
    : m_stream(stream)
    , m_signals(std::move(emitters))
    , m_pendingPreviewFrame(stream.owner, [this](const Frame& frame) { deliver(frame); })
{
}

void LightLinkagePreview::setEnabled(bool enabled)
{
    m_enabled = enabled;
    if (!enabled)
        m_pendingPreviewFrame.clear();
    m_stream.queue.postLatestConfiguration(
        &m_enabled, [this] { m_stream.camera.tell(&Camera::setLightLinkagePreviewEnabled, m_enabled.load()); },
        "light_linkage_preview");
}

void LightLinkagePreview::configureCamera(Camera& camera)
{
    camera.setLightLinkagePreviewEnabled(m_enabled);
}

void LightLinkagePreview::generationOpened(Camera& camera, quint64 generation)
{
    m_stream.connectDirect(camera, &Camera::lightLinkagePreviewFrameChanged,
                           [this, generation](const QByteArray& data, int width, int height, int pixelFormat) {
                               enqueue({data, width, height, pixelFormat, generation});
                           });
}

void LightLinkagePreview::enqueue(Frame frame)
{
    const bool isPicture = !frame.data.isEmpty() && frame.width > 0 && frame.height > 0;
    if (isPicture && m_enabled && frame.generation == m_stream.generation.current())
        m_pendingPreviewFrame.put(std::move(frame));
}

void LightLinkagePreview::deliver(const Frame& frame) const
{
    if (m_enabled && m_stream.generation.acceptsCallback(frame.generation))
        m_signals.lightLinkagePreviewFrameChanged(frame.data, frame.width, frame.height, frame.pixelFormat);
}

} // namespace rerovo_vuz

#include "stream/frame_delivery.h"

#include "base/logging.h"
#include "frames/nv12.h"

#include <QDateTime>

#include <utility>

namespace rerovo_vuz {
namespace {

constexpr int kNv12PixelFormat = 2;

} // namespace

FrameDelivery::FrameDelivery(StreamContext stream, Signals emitters)
    : m_stream(stream)
    , m_signals(std::move(emitters))
    , m_pendingProcessedFrame(stream.owner, [this](const ProcessedFrame& frame) { onProcessedFrameReceived(frame); })
{
}

void FrameDelivery::setProcessingRequired(Processing reason, bool required)
{
    if (required)
        m_processingReasons |= static_cast<unsigned>(reason);
    else
        m_processingReasons &= ~static_cast<unsigned>(reason);
}

void FrameDelivery::clearFinalFrameMailbox()
{
    m_frameMailbox.reset();
    m_finalFrameSize = QSize(0, 0);
}

void FrameDelivery::clearFrame()
{
    m_stream.generation.forgetFirstFrame();
    clearFinalFrameMailbox();
    m_pendingProcessedFrame.clear();
}

void FrameDelivery::generationOpened(Camera& camera, quint64 generation)
{
    m_recordingTarget.set(camera.weak_from_this());
    m_stream.connectDirect(
        camera, &Camera::finalFrameWithOrientation,
        [this, generation](const QByteArray& data, int width, int height, int pixelFormat, int physicalRotation,
                           bool flipHorizontal, bool flipVertical, int userRotation) {
            const FrameOrientationSnapshot orientation{physicalRotation, flipHorizontal, flipVertical, userRotation};
            enqueueProcessedFrameDelivery({data, width, height, generation, orientation}, pixelFormat);
        });
}

void FrameDelivery::generationClosed(Camera&, bool)
{
    m_recordingTarget.set({});
}

void FrameDelivery::onFrameReceived(const unsigned char* data, quint64 width, quint64 height, quint64 generation)
{
    if (!data || !m_stream.generation.acceptsCallback(generation) || !std::in_range<int>(width)
        || !std::in_range<int>(height))
        return;
    FinalFrame frame{{}, static_cast<int>(width), static_cast<int>(height), generation, {}};
    if (!isNv12Size(frame.width, frame.height))
        return;

    // The only copy of a raw frame: from here on everybody shares these bytes.
    try {
        frame.data = QByteArray(reinterpret_cast<const char*>(data), nv12ByteCount(frame.width, frame.height));
    } catch (const std::bad_alloc&) {
        return;
    }

    const bool processing = processedFrameRequired();
    m_signals.rawFrameReceived(frame.data, frame.width, frame.height);
    if (!processing)
        publishFinalFrame(std::move(frame), Road::Raw);
}

void FrameDelivery::enqueueProcessedFrameDelivery(FinalFrame frame, int pixelFormat)
{
    if (!m_pendingProcessedFrame.put({std::move(frame), pixelFormat, m_processedDeliveryToken}))
        logMessage(LogLevel::Warning, "Drop processed frame after GUI delivery notification enqueue failed");
}

void FrameDelivery::onProcessedFrameReceived(const ProcessedFrame& processed)
{
    if (processed.token == m_processedDeliveryToken && processedFrameRequired()
        && processed.pixelFormat == kNv12PixelFormat)
        publishFinalFrame(processed.frame, Road::Processed);
}

void FrameDelivery::publishFinalFrame(FinalFrame frame, Road road)
{
    if (!m_stream.generation.acceptsCallback(frame.generation)
        || !holdsNv12Frame(frame.data.size(), frame.width, frame.height))
        return;

    try {
        frame.data = frame.data.left(nv12ByteCount(frame.width, frame.height));
        if (!store(frame))
            return;
        // The effect worker hands its frames to the recording itself.
        if (road == Road::Raw)
            forwardToRecording(frame);
        announce(frame);
    } catch (const std::bad_alloc&) {
        return; // Logging needs memory too.
    } catch (const std::exception& error) {
        logFormat(LogLevel::Error, "Publish final video frame failed: %s", error.what());
    } catch (...) {
        logMessage(LogLevel::Error, "Publish final video frame failed: unknown error");
    }
}

bool FrameDelivery::store(const FinalFrame& frame)
{
    const bool stored =
        m_frameMailbox.publish(frame.data, frame.width, frame.height, QDateTime::currentMSecsSinceEpoch(),
                               ++m_frameSequence, frame.generation, m_stream.camera.id(), frame.orientation);
    if (m_stream.generation.acceptsCallback(frame.generation))
        return stored;

    // A stop came in between, and may have emptied the mailbox just before this frame went in.
    m_frameMailbox.discardGeneration(frame.generation);
    return false;
}

void FrameDelivery::forwardToRecording(const FinalFrame& frame)
{
    const std::shared_ptr<Camera> camera = m_recordingTarget.get().lock();
    if (camera && m_stream.generation.acceptsCallback(frame.generation))
        camera->submitRecordingFrame(frame.data, frame.width, frame.height);
}

void FrameDelivery::announce(const FinalFrame& frame)
{
    const QSize size(frame.width, frame.height);
    if (m_finalFrameSize.exchange(size) != size)
        m_signals.finalFrameSizeChanged(frame.width, frame.height, frame.generation);
    m_signals.finalFrameAvailable();
    if (m_legacyFrameSignalEnabled)
        m_signals.frameReceived(frame.data, frame.width, frame.height);
}

} // namespace rerovo_vuz

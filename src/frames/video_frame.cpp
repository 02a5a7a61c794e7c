/*
 * Carries one NV12 frame with its identity and orientation, and can rebuild the camera's geometry
 * from it. forVirtualCamera folds the inverse steps into a single transform, so the pixels are
 * moved only once.
 */
#include "frames/video_frame.h"

#include "frames/nv12.h"

using namespace rerovo_vuz;

VideoFrame::VideoFrame(QString sourceId, QByteArray data, int width, int height, qint64 timestampMs, quint64 sequence,
                       quint64 generation, FrameOrientationSnapshot orientation)
    : m_sourceId(std::move(sourceId))
    , m_data(std::move(data))
    , m_width(width)
    , m_height(height)
    , m_timestampMs(timestampMs)
    , m_sequence(sequence)
    , m_generation(generation)
    , m_orientation(orientation)
{
}

bool VideoFrame::isValid() const
{
    // A default-constructed frame fails here; surplus bytes are accepted.
    return m_width > 0 && m_height > 0 && m_sequence != 0 && m_generation != 0
        && m_data.size() >= nv12ByteCount(m_width, m_height);
}

VideoFrame VideoFrame::forVirtualCamera() const
{
    if (!isValid())
        return {};
    if (m_orientation.physicalRotation == 0 && m_orientation.userRotation == 0)
        return *this;

    // Undo all three steps in reverse order, then mirror again.
    const OrientationTransform mirrors{m_orientation.flipHorizontal, m_orientation.flipVertical, 0};
    // A physical turn of 90 with a horizontal mirror shows the folding: the mirror gives a flip,
    // undoing the turn gives a flip with 270, and the second mirror leaves a plain turn of 90.
    OrientationTransform transform{.rotation = -m_orientation.userRotation};
    transform = composeFrameOrientation(transform, mirrors);
    transform = composeFrameOrientation(transform, {.rotation = -m_orientation.physicalRotation});
    transform = composeFrameOrientation(transform, mirrors);

    // The empty pixels and zero size are filled in by the transform below.
    VideoFrame result(m_sourceId, {}, 0, 0, m_timestampMs, m_sequence, m_generation,
                      {0, mirrors.flipHorizontal, mirrors.flipVertical, 0});
    const auto* pixels = reinterpret_cast<const unsigned char*>(m_data.constData());
    if (!transformNv12Orientation(pixels, m_width, m_height, m_width, transform, &result.m_data, &result.m_width,
                                  &result.m_height))
        return {};
    return result;
}

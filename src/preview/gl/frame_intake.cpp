#include "preview/gl/frame_intake.h"

#include "frames/nv12.h"

#include <utility>

namespace rerovo_vuz {

bool FrameIntake::put(const QByteArray& nv12, int width, int height)
{
    const qint64 byteCount = nv12ByteCount(width, height);
    if (byteCount == 0 || nv12.size() < byteCount)
        return false;
    // An array without capacity only points at the caller's memory, which may be gone before the next paint.
    Frame frame{nv12.capacity() > 0 ? nv12 : QByteArray(nv12.constData(), byteCount), {width, height}};

    const std::lock_guard lock(m_mutex);
    std::swap(m_frame, frame);
    if (m_warmUpFrames > 0)
        --m_warmUpFrames;
    return true;
}

std::optional<FrameIntake::Frame> FrameIntake::take()
{
    const std::lock_guard lock(m_mutex);
    if (m_warmUpFrames > 0)
        return std::nullopt;
    return Frame{m_frame.nv12, m_frame.size, std::exchange(m_frame.isNew, false)};
}

void FrameIntake::clear()
{
    const std::lock_guard lock(m_mutex);
    m_frame = {};
    m_warmUpFrames = kWarmUpFrames;
}

} // namespace rerovo_vuz

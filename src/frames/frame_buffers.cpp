/*
 * Reuses a buffer once the ring holds its last reference; a taken buffer leaves the ring until it
 * is watched again.
 */
#include "frames/frame_buffers.h"

#include <utility>

namespace rerovo_vuz {

QByteArray FrameBuffers::take(qsizetype size)
{
    for (QByteArray& frame : m_frames) {
        if (frame.size() == size && frame.isDetached())
            return std::exchange(frame, {});
    }
    return QByteArray(size, Qt::Uninitialized);
}

void FrameBuffers::watch(const QByteArray& frame)
{
    // Overwriting drops only this reference.
    m_frames[m_next] = frame;
    m_next = (m_next + 1) % m_frames.size();
}

} // namespace rerovo_vuz

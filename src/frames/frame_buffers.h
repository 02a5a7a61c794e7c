#pragma once

#include <QByteArray>

#include <array>
#include <cstddef>

namespace rerovo_vuz {

/// Hands out the memory of frames that nobody holds any more, so that a steady stream of frames reuses pages that are
/// already there. A fresh buffer for every frame pays for its pages again each time the allocator has handed them
/// back to the system, which, depending on the machine and on what else the process does, made a rotation cost up to
/// five times its work. One thread at a time.
class FrameBuffers {
public:
    /// `size` bytes whose content is left over from an earlier frame. Unshared, so writing to it copies nothing.
    QByteArray take(qsizetype size);
    /// Watches `frame`, which others now hold too, until they let it go.
    void watch(const QByteArray& frame);

private:
    /// Enough for the frames that the mailbox, a widget and a snapshot hold while the next one is made.
    static constexpr std::size_t kWatched = 4;

    std::array<QByteArray, kWatched> m_frames;
    std::size_t m_next = 0;
};

} // namespace rerovo_vuz

#pragma once

#include "effects/gl/gl_objects.h"

#include <QByteArray>

#include <array>
#include <vector>

namespace rerovo_vuz::effects::runtime {

/// Travels with a frame through the GPU, because the bytes that come back may be those of an earlier one.
struct FrameTags {
    std::uint64_t frameCounter = 0;
    std::uint64_t revision = 0;
};

enum class ReadbackMode {
    /// Waits for this frame's bytes.
    Synchronous,
    /// Never waits: delivers the oldest finished frame, if there is one.
    Asynchronous,
};

struct Nv12Readback {
    /// Empty when no frame had finished.
    QByteArray nv12;
    QSize size{0, 0};
    FrameTags tags;
};

/// Brings packed NV12 pictures back from the GPU through four pixel-pack buffers. Needs ES 3, and its context current
/// for everything but abandon().
class ReadbackRing {
public:
    enum class Outcome { Delivered, Pending, ReadFailed, MapFailed, WaitFailed, TimedOut };
    enum class Capacity { Available, Backlog, WaitFailed };

    ReadbackRing();

    /// Whether another frame may start. Never waits.
    Capacity poll();

    /// Reads the bound framebuffer, which holds a packed picture of `size`.
    Outcome read(QSize size, ReadbackMode mode, FrameTags tags, Nv12Readback& delivered);

    /// What is queued now will never be delivered.
    void abandon();

private:
    static constexpr std::size_t kSlots = 4;

    struct Slot {
        GlBuffer buffer;
        GLsizeiptr bytes = 0;
    };

    struct PendingReadback {
        std::size_t slot;
        GlFence fence;
        FrameTags tags;
        bool abandoned = false;
    };

    Outcome readSynchronously(FrameTags tags, Nv12Readback& delivered);
    Outcome readAsynchronously(FrameTags tags, Nv12Readback& delivered);
    Outcome collect(Nv12Readback& delivered);
    bool issue(FrameTags tags);
    std::size_t nextFreeReadbackSlot();
    bool copyOut(const PendingReadback& finished, Nv12Readback& delivered) const;

    std::array<Slot, kSlots> m_slots;
    std::size_t m_slotCounter = 0;
    /// Oldest first.
    std::vector<PendingReadback> m_queue;
    /// Of the pictures in the queue that are still wanted.
    QSize m_size{0, 0};
};

} // namespace rerovo_vuz::effects::runtime

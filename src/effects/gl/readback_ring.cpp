/*
 * Reads the bound framebuffer into pixel-pack buffers and hands the bytes out once the GPU has
 * finished. issue() starts a readback and queues it with a fence, and copyOut() maps its buffer
 * after that fence has signalled. A slot counts as taken while a queue entry names it, so
 * abandoned readbacks stay queued until their fences signal. An asynchronous read collects before
 * it issues, while a synchronous one empties the queue first.
 */
#include "effects/gl/readback_ring.h"

#include "base/clock.h"
#include "effects/gl/nv12_encoder.h"
#include "frames/nv12.h"

#include <algorithm>

namespace rerovo_vuz::effects::runtime {
namespace {

constexpr auto kSynchronousTimeout = 2s;

} // namespace

ReadbackRing::ReadbackRing()
{
    for (Slot& slot : m_slots)
        slot.buffer = GlBuffer::create();
    m_queue.reserve(kSlots);
}

ReadbackRing::Capacity ReadbackRing::poll()
{
    bool resultWaiting = false;
    bool abandonedRunning = false;
    for (auto pending = m_queue.begin(); pending != m_queue.end();) {
        const GlFence::State state = pending->fence.wait(0ns);
        if (state == GlFence::State::Failed)
            return Capacity::WaitFailed;
        const bool finished = state == GlFence::State::Signalled;
        if (finished && pending->abandoned) {
            pending = m_queue.erase(pending);
            continue;
        }
        resultWaiting |= finished;
        abandonedRunning |= pending->abandoned;
        ++pending;
    }
    // Collecting a waiting result frees the slot that the new frame needs.
    const bool hasRoom = resultWaiting || m_queue.size() < kSlots;
    // Four queued readbacks, one of them wanted and finished, still give Available, but a single
    // abandoned one that is still running gives Backlog even with three slots free.
    return hasRoom && !abandonedRunning ? Capacity::Available : Capacity::Backlog;
}

ReadbackRing::Outcome ReadbackRing::read(QSize size, ReadbackMode mode, FrameTags tags, Nv12Readback& delivered)
{
    // copyOut() labels a picture with m_size, so entries of the old size must be abandoned before
    // m_size changes.
    if (mode == ReadbackMode::Synchronous || size != m_size)
        abandon();
    m_size = size;

    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    const Outcome outcome =
        mode == ReadbackMode::Synchronous ? readSynchronously(tags, delivered) : readAsynchronously(tags, delivered);
    // While a pack buffer is bound, ReadPixels takes its pointer as an offset into that buffer,
    // which would break a later read into plain memory.
    gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (outcome != Outcome::Delivered)
        delivered = {};
    return outcome;
}

void ReadbackRing::abandon()
{
    for (PendingReadback& pending : m_queue)
        pending.abandoned = true;
}

ReadbackRing::Outcome ReadbackRing::readSynchronously(FrameTags tags, Nv12Readback& delivered)
{
    // One deadline covers all the waits: if draining the queue takes 1.5 s, the new readback has
    // 0.5 s left.
    const auto deadline = steadyClock().now() + kSynchronousTimeout;
    GlFence::State state = GlFence::State::Signalled;
    const auto finishes = [&](const PendingReadback& pending) {
        state = pending.fence.wait(deadline - steadyClock().now());
        return state == GlFence::State::Signalled;
    };
    const auto unfinished = [&] { return state == GlFence::State::Failed ? Outcome::WaitFailed : Outcome::TimedOut; };

    if (!std::ranges::all_of(m_queue, finishes))
        return unfinished();
    m_queue.clear();

    if (!issue(tags))
        return Outcome::ReadFailed;
    if (!finishes(m_queue.front()))
        return unfinished();
    const bool copied = copyOut(m_queue.front(), delivered);
    m_queue.clear();
    return copied ? Outcome::Delivered : Outcome::MapFailed;
}

ReadbackRing::Outcome ReadbackRing::readAsynchronously(FrameTags tags, Nv12Readback& delivered)
{
    const Outcome collected = collect(delivered);
    if (collected != Outcome::Delivered && collected != Outcome::Pending)
        return collected;
    // With four readbacks still pending, this frame is not read at all. If issue() fails, read()
    // also empties a picture collected just above.
    if (m_queue.size() < kSlots && !issue(tags))
        return Outcome::ReadFailed;
    return collected;
}

/// Takes the oldest readback that is still wanted, if it has finished.
ReadbackRing::Outcome ReadbackRing::collect(Nv12Readback& delivered)
{
    while (!m_queue.empty()) {
        // An unfinished front entry ends the search even if it is abandoned, so frames come out in
        // the order they were issued.
        const GlFence::State state = m_queue.front().fence.wait(0ns);
        if (state != GlFence::State::Signalled)
            return state == GlFence::State::Failed ? Outcome::WaitFailed : Outcome::Pending;
        const PendingReadback finished = std::move(m_queue.front());
        m_queue.erase(m_queue.begin());
        if (!finished.abandoned)
            return copyOut(finished, delivered) ? Outcome::Delivered : Outcome::MapFailed;
    }
    return Outcome::Pending;
}

bool ReadbackRing::issue(FrameTags tags)
{
    const std::size_t index = nextFreeReadbackSlot();
    Slot& slot = m_slots[index];
    slot.buffer.bind(GL_PIXEL_PACK_BUFFER);
    const GLsizeiptr bytes = nv12ByteCount(m_size.width(), m_size.height());
    if (std::exchange(slot.bytes, bytes) != bytes)
        gl.BufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);

    const QSize texels = packedNv12Size(m_size);
    // The null pointer means offset 0 in the bound buffer. A 1920x1080 picture is read as 480x1620
    // texels of 4 bytes, 3110400 bytes in all.
    gl.ReadPixels(0, 0, texels.width(), texels.height(), GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    GlFence fence = GlFence::insert();
    if (!noGlError() || !fence)
        return false;
    // Without a flush the fence may sit in the command queue, where polls with a zero timeout
    // might not see it signal.
    gl.Flush();
    m_queue.push_back({index, std::move(fence), tags});
    return true;
}

/// The queue must not be full.
std::size_t ReadbackRing::nextFreeReadbackSlot()
{
    std::size_t slot = 0;
    do {
        // Goes on from where the last search ended, past the slots still queued. With all four
        // queued it would not end, so both callers of issue() make sure of room.
        slot = m_slotCounter++ % kSlots;
    } while (std::ranges::find(m_queue, slot, &PendingReadback::slot) != m_queue.end());
    return slot;
}

bool ReadbackRing::copyOut(const PendingReadback& finished, Nv12Readback& delivered) const
{
    const Slot& slot = m_slots[finished.slot];
    // Allocated first, so that nothing can throw while the buffer is mapped.
    delivered = {QByteArray(slot.bytes, Qt::Uninitialized), m_size, finished.tags};
    slot.buffer.bind(GL_PIXEL_PACK_BUFFER);
    const void* mapped = gl.MapBufferRange(GL_PIXEL_PACK_BUFFER, 0, slot.bytes, GL_MAP_READ_BIT);
    if (!mapped)
        return false;
    std::copy_n(static_cast<const char*>(mapped), slot.bytes, delivered.nv12.data());
    // False means that the buffer's contents were lost while it was mapped, so the copied bytes
    // cannot be used.
    const bool intact = gl.UnmapBuffer(GL_PIXEL_PACK_BUFFER) == GL_TRUE;
    return noGlError() && intact;
}

} // namespace rerovo_vuz::effects::runtime

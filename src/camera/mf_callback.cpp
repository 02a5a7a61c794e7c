/*
 * Runs the read loop of one camera start: each sample handled leads to the request for the next,
 * until stop() or a failure clears m_reader. A frame is locked, turned into NV12 if need be,
 * routed by the host and passed to the raw callback; only then is its effect input retained and
 * the worker woken. The mutex guards m_reader, while the host is held weakly and locked anew for
 * each use, so it may vanish between two steps.
 */
#include "camera/mf_callback.h"

#include "base/logging.h"
#include "camera/native_formats.h"
#include "frames/conversion.h"
#include "frames/nv12.h"

namespace rerovo_vuz {
namespace {

constexpr long long kWarningIntervalMs = 5000;

void warnOfException(const char* what)
{
    logThrottled("win.mf_callback.exception", kWarningIntervalMs, LogLevel::Warning,
                 "MF callback dropped a frame after an exception: %s", what);
}

} // namespace

MFCallback::MFCallback(RawFrameCallback rawFrameCallback, std::weak_ptr<Host> host)
    : m_rawFrameCallback(std::move(rawFrameCallback))
    , m_host(std::move(host))
{
}

Status MFCallback::startReading(const std::shared_ptr<platform::SourceReader>& reader, const Layout& layout)
{
    {
        // Reader and layout must be in place before the request, because a sample that finds no
        // reader is dropped and ends the loop. The request itself is made with the mutex free,
        // since onReadSample() takes it too.
        const std::lock_guard lock(m_mutex);
        m_layout = layout;
        m_reader = reader;
    }
    return reader->requestSample();
}

void MFCallback::stop()
{
    // Declared before the lock, so it is destroyed after it: if this was the last reference, the
    // reader is torn down with the mutex free.
    std::shared_ptr<platform::SourceReader> releasedAfterUnlocking;
    const std::lock_guard lock(m_mutex);
    releasedAfterUnlocking.swap(m_reader);
}

void MFCallback::onReadSample(const platform::Sample& sample) noexcept
{
    if (!activeReader())
        return;
    if (sample.status.failed() || (sample.flags & platform::Sample::kErrorFlag) != 0) {
        failWith(sample);
        return;
    }
    // A sample may succeed without a buffer. The next one is still requested, or the loop would
    // end here.
    if (sample.buffer)
        takeBuffer(sample.buffer);
    requestNextSample();
}

std::shared_ptr<platform::SourceReader> MFCallback::activeReader() const
{
    const std::lock_guard lock(m_mutex);
    return m_reader;
}

void MFCallback::failWith(const platform::Sample& sample)
{
    // Stopping first means that nothing more is retained or requested by the time the host hears
    // of the failure.
    stop();
    const auto host = m_host.lock();
    if (!host)
        return;

    // The error flag can come with a successful status, which would tell the host nothing, so
    // kFail takes its place.
    const Status status = sample.status.failed() ? sample.status : status::kFail;
    logFormat(LogLevel::Error,
              "[CameraStream] native stream error hr=%s flags=0x%08X stream_index=%u timestamp_100ns=%lld "
              "received_any_frame=%d recording=%d",
              hresultToString(status).c_str(), sample.flags, sample.streamIndex,
              static_cast<long long>(sample.timestamp.count()), m_receivedAnyFrame, host->isRecording());
    host->reportAsyncReadFailure(status, !m_receivedAnyFrame);
}

void MFCallback::takeBuffer(const std::shared_ptr<platform::MediaBuffer>& buffer)
{
    // Set before delivery, so a frame that is dropped later still counts as received when a
    // failure is reported.
    m_receivedAnyFrame = true;
    // onReadSample() is noexcept, so an exception that got past here would end the process. Caught
    // here, it costs one frame and the loop goes on.
    try {
        handToEffectWorker(deliver(buffer));
    } catch (const std::exception& error) {
        warnOfException(error.what());
    } catch (...) {
        warnOfException("unknown exception");
    }
}

EffectHandOver MFCallback::deliver(const std::shared_ptr<platform::MediaBuffer>& buffer)
{
    // Held until deliver() returns, so the bytes stay mapped for both the router and the raw
    // callback. The effect worker is served after the unlock.
    const platform::BufferLock lock(*buffer);
    if (lock.status().failed())
        return {};

    const CapturedFrame frame = asNv12(lock.bytes(), buffer);
    const auto expected = static_cast<std::size_t>(nv12ByteCount(frame.width, frame.height));
    // A failed conversion leaves no bytes and is caught here as well. Surplus bytes are accepted:
    // 1920 x 1080 needs 3110400, and a longer buffer passes.
    if (expected == 0 || frame.nv12.size() < expected) {
        warnOfShortFrame(expected, frame.nv12.size());
        return {};
    }

    // The camera is let go before the stream is called, so that a slow listener does not keep it alive.
    EffectHandOver handOver;
    if (const auto host = m_host.lock())
        handOver = host->route(frame);
    if (m_rawFrameCallback)
        m_rawFrameCallback(frame.nv12.data(), frame.width, frame.height);
    return handOver;
}

CapturedFrame MFCallback::asNv12(std::span<const std::uint8_t> bytes,
                                 const std::shared_ptr<platform::MediaBuffer>& buffer)
{
    const auto& [width, height, subtype, stride] = m_layout;
    if (!m_layout.manualConversion())
        return {bytes, width, height, buffer};
    if (!convertPackedFrameToNv12(bytes, width, height, subtype, stride, m_converted))
        m_converted.clear();
    // The null buffer tells the router that these bytes are reused for the next frame and must be
    // cloned to be kept.
    return {m_converted, width, height, nullptr};
}

void MFCallback::warnOfShortFrame(std::size_t expected, std::size_t actual)
{
    // Logs the first short frame of this start only.
    if (std::exchange(m_shortFrameLogged, true))
        return;
    logThrottled("win.mf_callback.short_frame", kWarningIntervalMs, LogLevel::Warning,
                 "MF callback dropped incomplete NV12 frame: expected=%zu actual=%zu width=%d height=%d "
                 "source_subtype=%s manual_conversion=%s",
                 expected, actual, m_layout.width, m_layout.height, subtypeCodecName(m_layout.sourceSubtype),
                 trueOrFalse(m_layout.manualConversion()));
}

void MFCallback::handToEffectWorker(EffectHandOver handOver)
{
    const auto host = handOver.wakeWorker ? m_host.lock() : nullptr;
    if (!host)
        return;
    if (handOver.input) {
        // Under the mutex, or a buffer could slip in after a stop has emptied the slot.
        const std::lock_guard lock(m_mutex);
        if (m_reader)
            host->retainEffectInput(std::move(*handOver.input));
    }
    // Woken after the input is stored, and also without any input, since the light-linkage preview
    // needs the worker even with no effects on.
    host->wakeEffectWorker();
}

void MFCallback::requestNextSample()
{
    // This local reference keeps the reader alive through the request, even if stop() clears
    // m_reader meanwhile.
    const auto reader = activeReader();
    const Status status = reader ? reader->requestSample() : status::kOk;
    // A request that a stop overtook is refused, and that is no failure.
    if (status.succeeded() || !activeReader())
        return;
    stop();
    if (const auto host = m_host.lock())
        host->reportAsyncReadFailure(status, !m_receivedAnyFrame);
}

} // namespace rerovo_vuz

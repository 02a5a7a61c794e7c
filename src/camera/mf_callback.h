#pragma once

#include "camera/frame_router.h"
#include "camera/raw_frame_callback.h"
#include "platform/video_capture.h"

#include <mutex>

namespace rerovo_vuz {

/// Takes the samples of one start on the capture thread, hands each whole frame on, and requests the next.
/// It may outlive its camera, and then does no harm.
class MFCallback final : public platform::SampleCallback {
public:
    /// What the callback needs of its camera.
    class Host {
    public:
        virtual EffectHandOver route(const CapturedFrame& frame) = 0;
        /// Called under the callback's mutex.
        virtual void retainEffectInput(RetainedEffectSlot input) = 0;
        virtual void wakeEffectWorker() = 0;
        virtual bool isRecording() const = 0;
        virtual void reportAsyncReadFailure(Status status, bool beforeFirstFrame) = 0;

    protected:
        ~Host() = default;
    };

    /// How the reader's samples are laid out.
    struct Layout {
        int width = 0;
        int height = 0;
        platform::Guid sourceSubtype = platform::subtype::kNv12;
        int sourceStride = 0;

        bool manualConversion() const { return sourceSubtype != platform::subtype::kNv12; }
    };

    MFCallback(RawFrameCallback rawFrameCallback, std::weak_ptr<Host> host);

    /// Requests the first sample. Once.
    Status startReading(const std::shared_ptr<platform::SourceReader>& reader, const Layout& layout);
    /// Any thread. From now on nothing is retained and nothing requested, but a call under way runs to its end.
    void stop();

    void onReadSample(const platform::Sample& sample) noexcept override;

private:
    std::shared_ptr<platform::SourceReader> activeReader() const;
    void failWith(const platform::Sample& sample);
    void takeBuffer(const std::shared_ptr<platform::MediaBuffer>& buffer);
    EffectHandOver deliver(const std::shared_ptr<platform::MediaBuffer>& buffer);
    CapturedFrame asNv12(std::span<const std::uint8_t> bytes, const std::shared_ptr<platform::MediaBuffer>& buffer);
    void warnOfShortFrame(std::size_t expected, std::size_t actual);
    void handToEffectWorker(EffectHandOver handOver);
    void requestNextSample();

    const RawFrameCallback m_rawFrameCallback;
    const std::weak_ptr<Host> m_host;

    mutable std::mutex m_mutex;
    /// Null once stopped.
    std::shared_ptr<platform::SourceReader> m_reader;

    // Only one sample is requested at a time, so these need no lock.
    Layout m_layout;
    std::vector<std::uint8_t> m_converted;
    bool m_receivedAnyFrame = false;
    bool m_shortFrameLogged = false;
};

} // namespace rerovo_vuz

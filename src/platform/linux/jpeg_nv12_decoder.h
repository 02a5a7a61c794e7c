#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace rerovo_vuz::platform {

/// Decodes the JPEG pictures of an MJPEG camera straight into limited-range NV12, a band of rows at a time while the
/// band is still in the cache, for the layouts that cameras send: 4:2:0 and 4:2:2. It is libjpeg-turbo's decoder,
/// which is well ahead of FFmpeg's on this job, without its colour conversion or upsampling. One thread at a time.
class JpegNv12Decoder {
public:
    JpegNv12Decoder();
    JpegNv12Decoder(const JpegNv12Decoder&) = delete;
    JpegNv12Decoder& operator=(const JpegNv12Decoder&) = delete;
    ~JpegNv12Decoder();

    enum class Result {
        kDecoded,
        /// Another size or layout, or headers that libjpeg finds amiss: a general decoder may do better with those.
        kDeclined,
        /// libjpeg found damage in the scans, at its first warning. It has spent up to a picture's cost on it, and
        /// a general decoder would spend as much again to paint over the same damage.
        kDamaged,
    };

    /// Writes a `width` x `height` NV12 picture to `nv12`, packed, with `nv12` in any state unless it decoded.
    /// `fullRange` is what the picture says of its samples, which the caller has read. The caller also bounds what its
    /// scans may cost, since libjpeg reads every one of them.
    [[nodiscard]] Result decode(std::span<const std::uint8_t> jpeg, int width, int height, bool fullRange,
                                std::uint8_t* nv12);

private:
    struct Session;
    std::unique_ptr<Session> m_session;
};

} // namespace rerovo_vuz::platform

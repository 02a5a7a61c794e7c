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

    /// Writes a `width` x `height` NV12 picture to `nv12`, packed. False, with `nv12` in any state, for a picture of
    /// another size or layout, and for anything that libjpeg finds amiss, at its first warning; a general decoder may
    /// do better with those.
    [[nodiscard]] bool decode(std::span<const std::uint8_t> jpeg, int width, int height, std::uint8_t* nv12);

private:
    struct Session;
    std::unique_ptr<Session> m_session;
};

/// The markers in a JPEG picture at which a decoder may go over the whole picture, counted without decoding up to
/// `enough`, where the count stops: each scan, and each progressive frame header, at which FFmpeg's decoder clears the
/// whole picture. They count wherever they stand, even inside another segment, since a decoder that does not know
/// that segment looks for markers there.
[[nodiscard]] int countPasses(std::span<const std::uint8_t> jpeg, int enough);

} // namespace rerovo_vuz::platform

#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace rerovo_vuz::platform {

/// Why the decoder gave no picture for a packet.
enum class JpegDrop {
    kNone,
    /// libjpeg refused its headers: tables missing or amiss.
    kUndecodable,
    /// A layout that libjpeg cannot read: more blocks to a unit than it holds, or a sampling factor that does not
    /// divide the largest, which it cannot upsample.
    kUnsupportedLayout,
    /// A sequential picture that codes a component in a second scan: every encoder codes each once.
    kRepeatedScan,
    /// A progressive picture whose scans refine what is not there yet, or again what is: libjpeg warns of it.
    kInvalidProgression,
    /// libjpeg warned about, or failed on, the data of its scans: cut short, or torn.
    kDamaged,
    /// Its scans went over more blocks, restarts and bytes than a fixed multiple of a genuine frame's of the format.
    kTooMuchWork,
};

/// The name that the warning about a dropped packet gives.
const char* reasonName(JpegDrop drop);

/// What the decoder counted of the work on one picture, as libjpeg did it, up to where it stopped.
struct JpegWork {
    /// The blocks that its scans went over, and the coefficients of the bands that refinement scans went over again.
    std::int64_t blocks = 0;
    std::int64_t refinedCoefficients = 0;
    std::int64_t restarts = 0;
    /// The bytes that libjpeg read for the rows of sequential scans, and for those of progressive ones.
    std::int64_t sequentialBytes = 0;
    std::int64_t progressiveBytes = 0;
    /// The bytes that it read where no row but the last of a scan is decoded: headers, tables, what lies between the
    /// scans and after the last row. The segments that it passes over by their length are not read.
    std::int64_t otherBytes = 0;
    /// The 8x8s of luma of a picture that libjpeg upsamples to 4:4:4, which costs more after the scans.
    std::int64_t upsampledLumaBlocks = 0;
    /// All of it in the meter's steps, which the picture's limit is in.
    std::int64_t steps = 0;
};

/// Decodes the JPEG pictures of an MJPEG camera into limited-range NV12 of the negotiated size, with libjpeg-turbo.
/// The layouts that cameras send, 4:2:0, 4:2:2 and 4:4:4 of that size, go straight into NV12 a band of rows at a time,
/// while the band is still in the cache, without libjpeg's colour conversion or upsampling, sample for sample as
/// FFmpeg's scaler would make them. 4:4:0, 4:1:1, grey, RGB and any smaller picture are read as planes and converted
/// and scaled by that scaler. Any other sampling that libjpeg reads (luma three times across, say) is upsampled to
/// 4:4:4 by libjpeg and goes on as 4:4:4 does. Each picture's work is counted as libjpeg does it, every byte that it
/// reads among it, and the picture stops once that passes a fixed multiple of a genuine frame's. One thread at a time.
class JpegNv12Decoder {
public:
    JpegNv12Decoder();
    JpegNv12Decoder(const JpegNv12Decoder&) = delete;
    JpegNv12Decoder& operator=(const JpegNv12Decoder&) = delete;
    ~JpegNv12Decoder();

    /// Writes a `width` x `height` NV12 picture to `nv12`, packed, with `nv12` in any state unless it decoded.
    /// `fullRange` is what the picture says of its samples, which the caller has read, as it has also refused what
    /// libjpeg must not run (see jpeg_admission.h).
    [[nodiscard]] JpegDrop decode(std::span<const std::uint8_t> jpeg, int width, int height, bool fullRange,
                                  std::uint8_t* nv12);

    /// What the last call counted.
    [[nodiscard]] const JpegWork& lastWork() const;

private:
    struct Session;
    std::unique_ptr<Session> m_session;
};

} // namespace rerovo_vuz::platform

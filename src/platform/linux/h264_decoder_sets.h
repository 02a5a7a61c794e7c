#pragma once

#include "platform/h264_start_codes.h"

#include <array>
#include <cstdint>
#include <optional>

// The parameter sets that FFmpeg's H.264 decoder holds, as the screen before it must see them to judge a packet by
// what the decoder will do with it.

namespace rerovo_vuz::platform {

/// What a sequence parameter set tells about the slices that refer to it.
struct H264Sequence {
    /// Why the stream is refused while this set holds; null when it is not.
    const char* refusal = nullptr;
    /// The most frames that the decoder may hold for the stream, references and pictures waiting alike.
    int mostFrames = 0;
    int frameNumBits = 0;
    bool framesOnly = true;
    /// What a picture parameter set of it holds depends on these.
    std::uint32_t profileIdc = 0;
    std::uint32_t constraintFlags = 0;
    std::uint32_t chromaFormatIdc = 1;
};

/// The sets of one decoder, taken in as the decoder takes them: a set replaces the one of its id, a picture set keeps
/// the sequence set that held its id when it came, and a set that the decoder would refuse is refused here too, with
/// the reason. A plain value, so that a packet's sets are read into a copy, which replaces the decoder's only once the
/// packet goes to it.
class H264DecoderSets {
public:
    /// Null when the decoder takes the unit (behind its start code) and the stream that it describes may be decoded;
    /// otherwise why not, such as "unsupported_parameters" or "too_many_reference_frames". The packet that holds a
    /// refused set must not go to the decoder, nor this copy of the sets replace its own.
    const char* readSequence(H264Bytes unit);
    /// Null when the decoder takes the unit; otherwise why not. A refused picture set is not kept.
    const char* readPictureSet(H264Bytes unit);

    /// The sequence set that the slices of a picture set are decoded with; none when the decoder has no such set.
    const H264Sequence* sequenceOf(std::uint32_t pictureSet) const;

    /// What the decoder holds when it is set up afresh: no set.
    void clear();

    static constexpr std::size_t kSequenceIds = 32;
    static constexpr std::size_t kPictureSetIds = 256;

private:
    std::array<std::optional<H264Sequence>, kSequenceIds> m_sequences;
    std::array<std::optional<H264Sequence>, kPictureSetIds> m_pictureSets;
};

} // namespace rerovo_vuz::platform

#pragma once

#include "platform/h264_start_codes.h"
#include "platform/linux/ffmpeg.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

// What an H.264 stream from a camera may cost FFmpeg's decoder. A camera is outside input: a packet either decodes at
// about the cost of a genuine picture of the negotiated size, or is dropped before the decoder sees it; and the
// decoder holds no more pictures than a stream of that size may ask it to.

namespace rerovo_vuz::platform {

/// Looks at each packet of one camera's stream before FFmpeg's decoder does, and at the decoder after it took one.
/// It remembers the parameter sets of the packets that it let through, and which of them ask the decoder to hold more
/// pictures than it may; and it counts the pictures that the decoder holds, where the decoder asks for each. One
/// thread at a time, the one that decodes; a picture may be given back on any thread, which the count allows.
/// The decoder that it opened may outlive it, but must take no packet once it is gone.
class H264PacketScreen {
public:
    /// The negotiated size, in pixels.
    H264PacketScreen(int width, int height);
    /// A copy would count the same pictures for another decoder.
    H264PacketScreen(const H264PacketScreen&) = delete;
    H264PacketScreen& operator=(const H264PacketScreen&) = delete;

    /// Null when the packet may go to the decoder; otherwise why not, such as "too_many_slices". A walk over the
    /// bytes and the headers of its units, nothing more.
    const char* admit(H264Bytes packet);

    /// After the decoder took a packet that `admit` let through: null while it delays and holds no more pictures than
    /// the stream's picture buffer does; otherwise why not, and the stream is refused until a new sequence parameter
    /// set. The decoder must then be set up afresh, so that it lets the pictures that it holds go.
    const char* review(const AVCodecContext& decoder);

    /// avcodec_open2 for FFmpeg's H.264 decoder, set up to end each slice where the next one of its packet begins, to
    /// export film grain rather than paint it, and to take its pictures through this screen, which counts them. The
    /// slices are decoded in turn, on the thread that hands over the packet.
    int openDecoder(AVCodecContext& context, const AVCodec& codec);

private:
    /// What a sequence parameter set tells about the slices that refer to it.
    struct Sequence {
        /// Why the stream is refused while this set holds; null when it is not.
        const char* refusal = nullptr;
        /// The most frames that the decoder may hold for the stream, references and pictures waiting alike.
        int mostFrames = 0;
        int frameNumBits = 0;
        bool separateColourPlanes = false;
        bool framesOnly = true;
    };

    /// Which pictures one slice belongs to.
    enum class Structure { kFrame, kTopField, kBottomField };

    /// Where the slices of a packet have got to: they go forwards through one picture, or through a pair of fields.
    struct Progress {
        bool started = false;
        bool secondField = false;
        Structure structure = Structure::kFrame;
        std::uint32_t firstMacroblock = 0;
        /// The sequence set of the slices, when the screen knows it.
        std::optional<std::uint8_t> sequence;
        /// Whether a set of the packet, or one that its slices refer to, is refused.
        bool refusedStream = false;
    };

    static constexpr std::size_t kSequenceIds = 32;
    static constexpr std::size_t kPictureSetIds = 256;

    struct ParameterSets {
        std::array<std::optional<Sequence>, kSequenceIds> sequences;
        /// The sequence set that each picture parameter set refers to.
        std::array<std::optional<std::uint8_t>, kPictureSetIds> pictureSets;
    };

    static const char* readSequence(H264Bytes unit, ParameterSets& sets, Progress& progress);
    static const char* readPictureSet(H264Bytes unit, ParameterSets& sets);
    static const char* followSlice(H264Bytes unit, const ParameterSets& sets, Progress& progress);

    /// The pictures that the decoder holds, which its buffers outlive the screen to give back.
    struct PictureCount;
    static int takePicture(AVCodecContext* context, AVFrame* frame, int flags);
    int mostFramesOfActiveStream() const;

    const int m_height;
    /// For a stream whose sets the screen has not seen.
    const int m_mostFramesAtNegotiatedSize;
    ParameterSets m_sets;
    /// The sequence set of the last slice let through, which the decoder is working with.
    std::optional<std::uint8_t> m_activeSequence;
    std::shared_ptr<PictureCount> m_pictures;
};

} // namespace rerovo_vuz::platform

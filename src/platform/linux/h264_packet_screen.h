#pragma once

#include "platform/h264_start_codes.h"
#include "platform/linux/ffmpeg.h"
#include "platform/linux/h264_decoder_sets.h"
#include "platform/linux/h264_messages.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// What an H.264 stream from a camera may cost FFmpeg's decoder. A camera is outside input: a packet either decodes at
// about the cost of a genuine picture of the negotiated size, or is dropped before the decoder sees it; and the
// decoder holds no more pictures than a stream of that size may ask it to.

namespace rerovo_vuz::platform {

/// Looks at each packet of one camera's stream before FFmpeg's decoder does, and at the decoder after it took one.
/// It walks the units of a packet and the first fields of its slices, leaves out the messages that the decoder need
/// not read, and judges the packet by the parameter sets that the decoder holds, which it mirrors; and it counts the
/// pictures that the decoder holds, where the decoder asks for each. One thread at a time, the one that decodes; a
/// picture may be given back on any thread, which the count allows. The decoder that it opened may outlive it, but
/// must take no packet once it is gone.
class H264PacketScreen {
public:
    /// The negotiated size, in pixels.
    H264PacketScreen(int width, int height);
    /// A copy would count the same pictures for another decoder.
    H264PacketScreen(const H264PacketScreen&) = delete;
    H264PacketScreen& operator=(const H264PacketScreen&) = delete;

    /// Null when the packet may go to the decoder, as `forDecoder` then gives it; otherwise why not, such as
    /// "too_many_slices". A walk over the bytes and the headers of its units, nothing more.
    const char* admit(H264Bytes packet);

    /// After `admit` let a packet through: what the decoder is handed of it, which is the packet itself unless some of
    /// its messages were left out, followed by the zeros that FFmpeg may read past the end. Until the next `admit`.
    H264Bytes forDecoder() const;

    /// After the decoder took a packet that `admit` let through: null while it delays and holds no more pictures than
    /// the stream's picture buffer does; otherwise why not, and the stream is refused until a new sequence parameter
    /// set. The decoder must then be set up afresh, so that it lets the pictures that it holds go.
    const char* review(const AVCodecContext& decoder);

    /// avcodec_open2 for FFmpeg's H.264 decoder, set up to end each slice where the next one of its packet begins, to
    /// export film grain rather than paint it, and to take its pictures through this screen, which counts them. The
    /// slices are decoded in turn, on the thread that hands over the packet. A decoder opened afresh holds no
    /// parameter sets, and the screen then holds none either.
    int openDecoder(AVCodecContext& context, const AVCodec& codec);

private:
    /// Which pictures one slice belongs to.
    enum class Structure { kFrame, kTopField, kBottomField };

    /// Where the slices of a packet have got to: they go forwards through one picture, or through a pair of fields.
    struct Progress {
        bool started = false;
        bool secondField = false;
        Structure structure = Structure::kFrame;
        std::uint32_t firstMacroblock = 0;
        /// The sequence set that the decoder decodes the slices with, when it has one.
        std::optional<H264Sequence> sequence;
    };

    /// Where a unit of the packet is replaced on its way to the decoder.
    struct Replacement {
        /// From its start code to the next.
        std::size_t begin;
        std::size_t end;
        std::vector<std::uint8_t> unit;
    };

    static const char* followSlice(H264Bytes unit, const H264DecoderSets& sets, Progress& progress);
    void rewrite(H264Bytes packet, const std::vector<Replacement>& replacements);

    /// The pictures that the decoder holds, which its buffers outlive the screen to give back.
    struct PictureCount;
    static int takePicture(AVCodecContext* context, AVFrame* frame, int flags);
    int mostFramesOfActiveStream() const;

    const int m_height;
    const std::size_t m_mostBytes;
    /// For a stream whose sets the screen has not seen.
    const int m_mostFramesAtNegotiatedSize;
    /// Those of the decoder, as it holds them after the last packet that it was handed.
    H264DecoderSets m_sets;
    /// Why the stream is refused until a sequence set comes that is not.
    const char* m_streamRefusal = nullptr;
    /// The sequence set of the last slice let through, which the decoder is working with.
    std::optional<H264Sequence> m_activeSequence;
    H264MessageFilter m_messages;
    /// The last packet admitted, when some of its messages were left out.
    std::vector<std::uint8_t> m_rewritten;
    H264Bytes m_forDecoder;
    std::shared_ptr<PictureCount> m_pictures;
};

} // namespace rerovo_vuz::platform

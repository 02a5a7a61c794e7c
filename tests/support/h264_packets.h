#pragma once

#include "platform/linux/ffmpeg.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// H.264 packets as a camera sends them, made with libx264 as the simulated camera makes them, and packets that no
// camera sends, made from those by rewriting their slices.

namespace rerovo_vuz::test {

using Bytes = std::vector<std::uint8_t>;

Bytes operator+(Bytes left, const Bytes& right);

/// Exp-Golomb, as a text of bits.
std::string ue(std::uint32_t value);

/// A start code, the header byte `type`, and `bits` with their stop bit, escaped. Spaces in `bits` are left out.
Bytes nal(std::uint8_t type, std::string bits);

/// How libx264 is set up: as a camera's encoder by default, or as any other encoder.
struct H264Encoding {
    /// libx264's own options, such as "slices=4".
    std::string options;
    std::string preset = "ultrafast";
    /// Empty for none.
    std::string tune = "zerolatency";
    /// Pictures of one grey, which cost an encoder and a decoder least.
    bool flat = false;
};

/// A camera's stream, one packet for each picture, as libx264 writes it on one thread for a camera.
class H264Camera {
public:
    H264Camera(int width, int height, const H264Encoding& encoding = {});
    H264Camera(int width, int height, const std::string& options)
        : H264Camera(width, height, H264Encoding{.options = options})
    {
    }

    /// A picture with detail and noise, its content moved right by `motion` pixels; the same motion gives the same
    /// picture. Only for an encoding that delays no picture.
    Bytes packetOf(int motion);

    /// The packets of `pictures` pictures, each moved on by `step` pixels, and of the pictures that the encoder held
    /// back until the end: for any encoding.
    std::vector<Bytes> streamOf(int pictures, int step);

private:
    void paint(int motion);

    bool m_flat = false;
    int m_motion = -1;
    platform::CodecContextPointer m_codec;
    platform::FramePointer m_picture;
    platform::PacketPointer m_packet;
};

/// The start of a stream that crafted packets go on from.
struct H264Scene {
    /// An IDR picture, then `moving`, then the same picture again until libx264 skips every macroblock.
    std::vector<Bytes> lead;
    /// A genuine P picture: the scene moved, with new noise.
    Bytes moving;
    /// The slice unit of the last packet of `lead`, behind its start code: it skips every macroblock of the picture,
    /// in a few bytes. Coded with variable-length codes, so its header can be rewritten.
    Bytes stillSlice;
};

H264Scene sceneOf(int width, int height);

/// `slice` (behind its start code, with variable-length codes) beginning at the macroblock `first` instead.
Bytes withFirstMacroblock(const Bytes& slice, std::uint32_t first);

struct CraftedH264Packet {
    std::string what;
    Bytes packet;
    /// Why the capture must drop it; null when it decodes at about a genuine picture's cost.
    const char* refusal = nullptr;
};

/// Packets that go on from `scene`, each of what no camera writes: more slices than the picture has rows, slices that
/// each start the picture again, or as many slices as it has, each shaped to cost most.
std::vector<CraftedH264Packet> craftedPackets(const H264Scene& scene, int width, int height);

/// A message unit of `count` messages of `type`, each with `payload`. Written byte by byte, for floods of millions.
Bytes messageUnit(std::uint32_t type, const Bytes& payload, int count);
/// One unit of `messages`, each a type and a payload, `count` times over.
Bytes messageUnit(const std::vector<std::pair<std::uint32_t, Bytes>>& messages, int count = 1);

/// User data as an encoder or a camera writes it: a 16-byte identifier, here with no zero byte, and nothing after it.
Bytes emptyUserData();

/// Genuine P pictures of `scene` with messages beside them, of every kind that the decoder reads and of some that it
/// does not, by the million; and a packet longer than any picture of `width` by `height` needs.
std::vector<CraftedH264Packet> craftedMessages(const H264Scene& scene, int width, int height);

/// What a rewritten sequence parameter set asks of the decoder.
struct H264SequenceChange {
    std::optional<std::uint32_t> referenceFrames;
    std::optional<std::uint32_t> levelIdc;
    /// With the limit of the usability information on reordering, and the buffer that it takes.
    std::optional<std::uint32_t> reorderFrames;
    /// Without that limit, so that the decoder guesses it from the order of the pictures.
    bool withoutRestriction = false;
    /// Pictures in an order of their own, written in each slice: see withPictureOrder.
    bool pictureOrderInSlices = false;
};

/// `packet` with its sequence parameter set rewritten. For what libx264 writes.
Bytes withSequenceChange(const Bytes& packet, const H264SequenceChange& change);

/// `packet`, of a stream whose sequence set was rewritten with `pictureOrderInSlices` and whose slices write
/// `frameNumBits` for their frame's number, with each slice saying that it is shown at `order`.
Bytes withPictureOrder(const Bytes& packet, int frameNumBits, std::uint32_t order);

/// A message that asks the decoder to put film grain on the picture.
Bytes filmGrainMessage();

struct CraftedH264Stream {
    std::string what;
    std::vector<Bytes> packets;
    /// Why the capture must drop the stream's packets after the first few; null when it decodes them all.
    const char* refusal = nullptr;
    /// How many pictures the decoder holds back to the end, when it decodes them.
    int delayed = 0;
    /// Whether the stream asks for as much as a genuine encoder's may at its size, though more than a camera's does:
    /// sixteen frames below 4K at the highest levels, as libx264's slowest presets write.
    bool asMuchAsAnEncoderMay = false;
};

/// Streams that ask the decoder to hold many pictures, or to paint a second one for each: the first picture of a camera
/// of `width` by `height`, then packets of a few bytes that make the decoder hold them.
std::vector<CraftedH264Stream> craftedStreams(int width, int height);

/// A camera's own stream, as long as the crafted ones; or another encoder's, with libx264's `options`.
std::vector<Bytes> genuineStream(int width, int height, const std::string& options = {});

} // namespace rerovo_vuz::test

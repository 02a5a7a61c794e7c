#pragma once

#include "platform/linux/ffmpeg.h"

#include <cstdint>
#include <string>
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

/// A camera's stream, one packet for each picture, as libx264 writes it on one thread for a camera.
class H264Camera {
public:
    /// `options` are libx264's own, such as "slices=4".
    H264Camera(int width, int height, const std::string& options = {});

    /// A picture with detail and noise, its content moved right by `motion` pixels; the same motion gives the same
    /// picture.
    Bytes packetOf(int motion);

private:
    void paint(int motion);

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

/// Packets that go on from `scene`, each of what no camera writes: more slices than the picture has rows, or as many
/// slices as it has, each shaped to cost most.
std::vector<CraftedH264Packet> craftedPackets(const H264Scene& scene, int width, int height);

} // namespace rerovo_vuz::test

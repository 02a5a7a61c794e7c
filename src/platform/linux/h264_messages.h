#pragma once

#include "platform/h264_start_codes.h"

#include <bitset>
#include <cstdint>
#include <optional>
#include <vector>

// What FFmpeg's H.264 decoder is handed of the messages (SEI) that a packet carries beside its pictures.

namespace rerovo_vuz::platform {

/// Keeps, of the messages of one packet, those that the decoder reads for the pictures that it gives: the timing of
/// its buffer and of a picture, where pictures are whole again, film grain, and the encoder's own name, which old
/// x264 builds need to be decoded right. Each of those once a packet, as an encoder writes it, and no larger than it
/// can be; every other message, whatever its type, is left out, and so are those past the first few of a packet.
/// The decoder parses every message that it is handed, and keeps a buffer for many of them beside each picture:
/// 60,000 empty messages cost it 37 to over 1,000 genuine pictures. One packet at a time.
class H264MessageFilter {
public:
    /// Before the units of another packet.
    void startPacket();

    /// For a message unit (behind its start code): none when the decoder gets it as it is; otherwise the unit, with
    /// its header byte and escaped, that takes its place, empty when none of its messages is kept.
    std::optional<std::vector<std::uint8_t>> filter(H264Bytes unit);

    /// How many kinds of message the decoder is handed.
    static constexpr std::size_t kKeptTypeCount = 5;

private:
    /// Which of the kept types the packet has had already.
    std::bitset<kKeptTypeCount> m_kept;
    int m_read = 0;
};

} // namespace rerovo_vuz::platform

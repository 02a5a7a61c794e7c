#pragma once

#include "platform/h264_start_codes.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

// As much of the syntax of ITU-T H.264 as it takes to tell a sound stream from a broken one, and to know what a
// stream asks of its decoder before the decoder sees it. Safe on any bytes.

namespace rerovo_vuz::platform {

/// What a sequence parameter set asks of a decoder.
struct H264SpsInfo {
    std::uint32_t spsId = 0;
    std::uint32_t profileIdc = 0;
    std::uint32_t levelIdc = 0;
    /// constraint_set0_flag to constraint_set5_flag, the first in the highest bit.
    std::uint32_t constraintFlags = 0;
    /// With level 11 in the profiles without chroma format, this one makes it level 1b.
    bool constraintSet3 = false;
    std::uint32_t chromaFormatIdc = 1;
    bool separateColourPlanes = false;
    std::uint32_t bitDepthLuma = 8;
    std::uint32_t bitDepthChroma = 8;
    /// The width of frame_num in a slice header.
    int frameNumBits = 4;
    std::uint32_t maxReferenceFrames = 0;
    std::uint32_t widthInMacroblocks = 0;
    /// In macroblocks of a frame; a field has half as many rows.
    std::uint32_t heightInMacroblocks = 0;
    /// Otherwise a picture may be a field, or a frame of field pairs.
    bool framesOnly = true;
    /// The frame's cropping, in the units that the stream writes: left, right, top, bottom.
    std::array<std::uint32_t, 4> crop{};
    /// From the video usability information, when it restricts the stream.
    std::optional<std::uint32_t> maxReorderFrames;
    std::optional<std::uint32_t> maxDecodedFrames;
    /// Whether the unit ends where its syntax does. A unit that runs short in its usability information is still
    /// read, without it, as decoders read it.
    bool exact = false;
};

struct H264PpsInfo {
    std::uint32_t ppsId = 0;
    std::uint32_t spsId = 0;
    bool entropyCodingModeFlag = false;
};

/// The payload of a NAL unit, without its header byte. None when it is empty or wrongly escaped.
std::optional<std::vector<std::uint8_t>> removeEmulationPrevention(H264Bytes nal, bool allowTrailingEscape);

/// Both take a whole NAL unit. None when its core fields cannot be read.
std::optional<H264SpsInfo> parseSps(H264Bytes nal);
std::optional<H264PpsInfo> parsePps(H264Bytes nal, const std::map<std::uint32_t, H264SpsInfo>& spsInfo);

/// Whether `bytes` end in an escape, which protects a byte that may not follow.
bool endsWithEscape(H264Bytes bytes);

/// Enough of a slice for its header, never cut between an escape and the byte that it protects.
H264Bytes leadingBytes(H264Bytes slice);

} // namespace rerovo_vuz::platform

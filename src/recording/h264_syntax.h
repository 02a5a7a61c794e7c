#pragma once

#include "platform/h264_start_codes.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

// As much of the syntax of ITU-T H.264 as it takes to tell a sound stream from a broken one. Safe on any bytes.

namespace rerovo_vuz {

using platform::findStartCode;
using platform::H264Bytes;
using platform::H264StartCode;

struct H264SpsInfo {
    std::uint32_t spsId = 0;
    std::uint32_t chromaFormatIdc = 1;
};

struct H264PpsInfo {
    std::uint32_t ppsId = 0;
    std::uint32_t spsId = 0;
    bool entropyCodingModeFlag = false;
};

/// The payload of a NAL unit, without its header byte. None when it is empty or wrongly escaped.
std::optional<std::vector<std::uint8_t>> removeEmulationPrevention(H264Bytes nal, bool allowTrailingEscape);

/// Both take a whole NAL unit.
std::optional<H264SpsInfo> parseSps(H264Bytes nal);
std::optional<H264PpsInfo> parsePps(H264Bytes nal, const std::map<std::uint32_t, H264SpsInfo>& spsInfo);

} // namespace rerovo_vuz

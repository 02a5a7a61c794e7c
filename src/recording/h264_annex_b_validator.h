#pragma once

#include "platform/h264_syntax.h"

namespace rerovo_vuz {

using platform::H264Bytes;
using platform::H264PpsInfo;
using platform::H264SpsInfo;

/// Checks the structure of each access unit of one stream before it may reach the file.
///
/// An MP4 track has one set of parameters. So the first unit must bring them along with an IDR picture, and later
/// units may only repeat them. One thread at a time.
class H264AnnexBValidator {
public:
    /// Null when the unit is accepted. Otherwise the reason, such as "h264_invalid_sps", and nothing has changed.
    [[nodiscard]] const char* validateAccessUnit(H264Bytes data);

    /// Whether a unit has been accepted.
    bool parametersVerified() const { return !m_sequenceHeader.empty(); }
    /// The parameter sets of the first accepted unit, each behind a start code.
    const std::vector<std::uint8_t>& sequenceHeader() const { return m_sequenceHeader; }

private:
    class UnitCheck;

    struct ParameterSets {
        using Raw = std::map<std::uint32_t, std::vector<std::uint8_t>>;

        std::map<std::uint32_t, H264SpsInfo> spsInfo;
        std::map<std::uint32_t, H264PpsInfo> ppsInfo;
        Raw rawSps;
        Raw rawPps;
    };

    void commit(ParameterSets sets);

    ParameterSets m_sets;
    std::vector<std::uint8_t> m_sequenceHeader;
};

} // namespace rerovo_vuz

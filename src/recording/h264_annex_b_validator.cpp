/*
 * Checks that an access unit is a run of well-formed NAL units behind start codes, with at least
 * one slice whose parameter sets are known. UnitCheck does the walk. Until a unit is accepted, it
 * collects parameter sets into a scratch copy that commit() then stores; from then on it compares
 * against the stored ones. A sequence header that is no longer empty marks that switch.
 */
#include "recording/h264_annex_b_validator.h"

#include "platform/h264_bit_reader.h"

#include <algorithm>
#include <array>

namespace rerovo_vuz {
namespace {

using platform::endsWithEscape;
using platform::findStartCode;
using platform::H264BitReader;
using platform::H264StartCode;
using platform::leadingBytes;
using platform::parsePps;
using platform::parseSps;
using platform::removeEmulationPrevention;

enum NalType {
    kSlice = 1,
    kIdrSlice = 5,
    kSei = 6,
    kSps = 7,
    kPps = 8,
    kDelimiter = 9,
    kEndOfSequence = 10,
    kEndOfStream = 11,
    kFiller = 12,
};

constexpr std::size_t kLargestParameterSet = 65'536;
constexpr std::size_t kSliceBytesExamined = 64;
constexpr std::uint32_t kLargestSliceType = 9;
constexpr const char* kAccepted = nullptr;

// A NAL unit never ends in a zero byte, so zeros at its end are padding of the byte stream. run()
// also uses this to accept nothing but zeros before the first start code.
H264Bytes withoutTrailingZeros(H264Bytes bytes)
{
    while (!bytes.empty() && bytes.back() == 0)
        bytes = bytes.first(bytes.size() - 1);
    return bytes;
}

} // namespace

/// Walks one access unit. Frozen parameter sets are only compared; others are collected.
class H264AnnexBValidator::UnitCheck {
public:
    UnitCheck(ParameterSets& sets, bool frozen)
        : m_sets(sets)
        , m_frozen(frozen)
    {
    }

    const char* run(H264Bytes data)
    {
        if (data.empty())
            return "h264_empty_sample";
        H264StartCode code = findStartCode(data, 0);
        if (code.length == 0)
            return "h264_annexb_required";
        if (!withoutTrailingZeros(data.first(code.position)).empty())
            return "h264_invalid_leading_data";

        while (code.length != 0) {
            const std::size_t begin = code.position + code.length;
            // `begin` is kept first, because `code` now moves on to the next start code, whose
            // position ends the current NAL unit. After the last one its length is 0, which ends
            // the loop once that unit has been checked.
            code = findStartCode(data, begin);
            if (const char* reason = checkNal(withoutTrailingZeros(data.subspan(begin, code.position - begin))))
                return reason;
        }
        return m_sawSlice ? kAccepted : "h264_slice_required";
    }

private:
    const char* checkNal(H264Bytes nal)
    {
        constexpr std::uint8_t kForbiddenBit = 0x80;
        if (nal.empty() || (nal[0] & kForbiddenBit))
            return "h264_invalid_nal";

        // The low five bits hold the type: 0x67 gives 7, an SPS, and 0x65 gives 5, an IDR slice.
        switch (const int type = nal[0] & 0x1F) {
        case kSps:
        case kPps:
            if (nal.size() > kLargestParameterSet)
                return "h264_parameter_too_large";
            return type == kSps ? checkSps(nal) : checkPps(nal);
        case kSlice:
        case kIdrSlice:
            return checkSlice(nal, type == kIdrSlice);
        case kSei:
        case kDelimiter:
        case kEndOfSequence:
        case kEndOfStream:
        case kFiller:
            return kAccepted;
        default:
            return "h264_unsupported_nal";
        }
    }

    const char* checkSps(H264Bytes nal)
    {
        const auto info = parseSps(nal);
        return info && info->exact ? remember(info->spsId, *info, nal, m_sets.spsInfo, m_sets.rawSps)
                                   : "h264_invalid_sps";
    }

    const char* checkPps(H264Bytes nal)
    {
        // In a first unit this sees only the SPSs collected so far, not one that follows the PPS.
        const auto info = parsePps(nal, m_sets.spsInfo);
        return info ? remember(info->ppsId, *info, nal, m_sets.ppsInfo, m_sets.rawPps) : "h264_invalid_pps";
    }

    template <class Info>
    const char* remember(std::uint32_t id, const Info& info, H264Bytes nal, std::map<std::uint32_t, Info>& parsed,
                         ParameterSets::Raw& raw) const
    {
        // try_emplace() keeps the first set of an id, so a new one is compared with itself below
        // and passes, while a second with the same id but other bytes is refused. Once frozen,
        // nothing is added, and an unknown id counts as a change.
        if (!m_frozen) {
            parsed.try_emplace(id, info);
            raw.try_emplace(id, nal.begin(), nal.end());
        }
        const auto known = raw.find(id);
        return known != raw.end() && std::ranges::equal(known->second, nal) ? kAccepted : "h264_parameter_changed";
    }

    const char* checkSlice(H264Bytes nal, bool isIdr)
    {
        // Zero words may pad the end of a slice only with CABAC coding. Whether that applies is
        // known once the PPS has been found, so the flag is tested again further down.
        const bool hasCabacPadding = nal.size() <= kSliceBytesExamined && endsWithEscape(nal);
        const auto header = removeEmulationPrevention(leadingBytes(nal), hasCabacPadding);
        if (!header)
            return "h264_invalid_slice_header";

        H264BitReader bits(*header);
        const std::uint32_t firstMacroblock = bits.readUe();
        bits.readUe(kLargestSliceType);
        // The three values must be read in this order, as the slice header has them. The lookup
        // precedes the test for failed reads, so `pps` may be used only after that test.
        const auto pps = m_sets.ppsInfo.find(bits.readUe());

        if (bits.failed())
            return "h264_unknown_slice_pps";
        if (pps == m_sets.ppsInfo.end())
            return m_sets.ppsInfo.empty() ? "h264_initial_parameters_required" : "h264_unknown_slice_pps";
        if (hasCabacPadding && !pps->second.entropyCodingModeFlag)
            return "h264_invalid_slice_header";
        // Only the first slice has to start at macroblock 0; later ones start further into the
        // picture.
        if (!m_sawSlice && firstMacroblock != 0)
            return "h264_incomplete_access_unit";
        // A first unit that knows the PPS has brought it along, and its SPS too.
        if (!m_frozen && !isIdr)
            return "h264_initial_parameters_required";
        m_sawSlice = true;
        return kAccepted;
    }

    ParameterSets& m_sets;
    const bool m_frozen;
    bool m_sawSlice = false;
};

const char* H264AnnexBValidator::validateAccessUnit(H264Bytes data)
{
    if (parametersVerified())
        return UnitCheck(m_sets, true).run(data);

    // Fresh for each attempt, so that sets from a refused unit do not linger and the next unit is
    // again treated as the first.
    ParameterSets sets;
    const char* reason = UnitCheck(sets, false).run(data);
    if (!reason)
        commit(std::move(sets));
    return reason;
}

void H264AnnexBValidator::commit(ParameterSets sets)
{
    std::vector<std::uint8_t> header;
    // SPSs go before PPSs, since a PPS refers to an SPS; within each kind the map yields them by
    // rising id.
    for (const ParameterSets::Raw* kind : {&sets.rawSps, &sets.rawPps}) {
        for (const auto& [id, nal] : *kind) {
            header.insert(header.end(), {0, 0, 0, 1});
            header.insert(header.end(), nal.begin(), nal.end());
        }
    }
    // Both members change only when the header is complete, so an allocation that fails above
    // leaves the validator still waiting for its first unit.
    m_sets = std::move(sets);
    m_sequenceHeader = std::move(header);
}

} // namespace rerovo_vuz

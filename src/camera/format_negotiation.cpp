#include "camera/format_negotiation.h"

#include "base/json_text.h"
#include "base/logging.h"
#include "camera/failure_classification.h"
#include "frames/conversion.h"

#include <algorithm>

namespace rerovo_vuz {
namespace {

using platform::CaptureStep;
using platform::MediaType;

constexpr CameraResolution kDefault4k30{3840, 2160, 30};

Ticks frameDuration(platform::FrameRate rate)
{
    return Ticks((Ticks::period::den * std::int64_t{rate.denominator} + rate.numerator / 2) / rate.numerator);
}

std::string resolutionText(const CameraResolution& resolution)
{
    return std::to_string(resolution.width) + 'x' + std::to_string(resolution.height) + '@'
         + std::to_string(resolution.fps);
}

const char* noCandidateCode(const FormatRequest& request)
{
    if (!request.isExplicit)
        return "legacy_mode_unsupported";
    if (demandsExactFormat(request))
        return "video_info_mode_unsupported";
    return request.resolution == kDefault4k30 ? "default_4k30_unsupported" : "preferred_mode_unsupported";
}

/// One run of the negotiation. It is over as soon as the result holds a selection or a failure.
class Negotiation {
public:
    Negotiation(const std::string& cameraId, const FormatRequest& request, platform::MediaSource& source,
                platform::SourceReader& reader)
        : m_cameraId(cameraId.c_str())
        , m_request(request)
        , m_source(source)
        , m_reader(reader)
    {
    }

    NegotiationResult run()
    {
        const Status listed = enumerateNativeTypes();
        logNativeFormatEnumeration(listed);
        if (listed != status::kNoMoreTypes) {
            m_result.resolutions.clear();
            giveUp(listed);
        } else if (m_candidates.empty()) {
            reportNativeFormatMatchFailure(noCandidateCode(m_request), "Requested native camera format is unavailable",
                                           "", status::kInvalidMediaType);
        } else {
            tryCandidates();
        }
        return std::move(m_result);
    }

private:
    struct Rejection {
        const char* stage = "";
        Status status;
    };

    bool isOver() const { return m_result.selected || m_result.failure.isFailure(); }

    /// Returns the status that ended the list.
    Status enumerateNativeTypes()
    {
        for (;; ++m_nativeCount) {
            MediaType type;
            if (const Status status = m_reader.nativeType(m_nativeCount, type); status.failed())
                return status;
            m_profiles += (m_nativeCount > 0 ? "," : "") + describeNativeFormat(type, m_nativeCount);
            if (const auto format = NativeFormatCandidate::from(type, m_nativeCount)) {
                noteAvailable(*format);
                if (isWorthTrying(*format))
                    m_candidates.push_back(*format);
            }
        }
    }

    void noteAvailable(const NativeFormatCandidate& format)
    {
        m_available.add(resolutionText(format.resolution()) + ':' + subtypeCodecName(format.type.subtype));
        if (std::ranges::count(m_result.resolutions, format.resolution()) == 0)
            m_result.resolutions.push_back(format.resolution());
    }

    bool isWorthTrying(const NativeFormatCandidate& format) const
    {
        const auto isSame = [&](const auto& taken) { return m_reader.sameType(taken.type, format.type); };
        return format.type.size.width != 0 && format.type.size.height != 0
            && (!demandsExactFormat(m_request) || format.matchesRequest(m_request))
            && std::ranges::none_of(m_candidates, isSame);
    }

    void tryCandidates()
    {
        sortNativeFormatCandidates(m_candidates, m_request);
        std::size_t order = 0;
        for (const NativeFormatCandidate& candidate : m_candidates) {
            logAttempt(candidate, ++order);
            tryCandidate(candidate);
            if (isOver())
                return;
        }
        reportAllRejected();
    }

    void tryCandidate(const NativeFormatCandidate& candidate)
    {
        const bool hasDuration = frameDuration(candidate.type.rate) > Ticks::zero();
        if (passes(candidate, "frame_duration", hasDuration ? status::kOk : status::kInvalidMediaType)
            && passes(candidate, "pin_native_type", pinNativeMediaType(candidate))
            && passes(candidate, "set_native_type", setNativeMediaType(candidate)))
            chooseOutput(candidate);
    }

    void chooseOutput(const NativeFormatCandidate& candidate)
    {
        const platform::CaptureResult output = m_reader.setNv12Output(candidate.type.size, candidate.type.rate);
        if (output.failed() && output.step != CaptureStep::SetOutputType) {
            logOutputTypeFailure(candidate, output);
            giveUp(output.status);
            return;
        }
        if (passes(candidate, "nv12_output",
                   output.failed() ? output.status : verifyOutput(candidate, platform::subtype::kNv12))) {
            select(candidate, false);
            return;
        }

        m_nv12Refused = true;
        if (!isOver() && isManualNv12Source(candidate.type.subtype)
            && passes(candidate, "restore_native_type", setNativeMediaType(candidate)))
            select(candidate, true);
    }

    Status pinNativeMediaType(const NativeFormatCandidate& candidate)
    {
        MediaType actual;
        if (const Status status = m_source.pinType(candidate.type, actual); status.failed())
            return status;
        return candidate.isConfirmedBy(actual, candidate.type.subtype) ? status::kOk : status::kInvalidMediaType;
    }

    Status setNativeMediaType(const NativeFormatCandidate& candidate)
    {
        const Status status = m_reader.setNativeType(candidate.type);
        return status.failed() ? status : verifyOutput(candidate, candidate.type.subtype);
    }

    Status verifyOutput(const NativeFormatCandidate& candidate, const platform::Guid& subtype)
    {
        MediaType actual;
        if (const Status status = m_reader.currentType(actual); status.failed())
            return status;
        return candidate.isConfirmedBy(actual, subtype) ? status::kOk : status::kInvalidMediaType;
    }

    bool passes(const NativeFormatCandidate& candidate, const char* stage, Status status)
    {
        if (status.failed())
            rejectNativeFormatCandidate(candidate, {stage, status});
        return status.succeeded();
    }

    void rejectNativeFormatCandidate(const NativeFormatCandidate& candidate, Rejection rejection)
    {
        logFormat(LogLevel::Warning,
                  "[WindowsNativeFormatMatch] camera_id=%s result=candidate_rejected type_index=%zu subtype=%s "
                  "stage=%s hr=0x%08x policy=%s",
                  m_cameraId, candidate.typeIndex, subtypeCodecName(candidate.type.subtype), rejection.stage,
                  rejection.status.code(), sourceFormatMatchPolicyName(m_request.policy));
        m_lastRejection = rejection;

        // Falling back means accepting whatever works, so a device that is merely unwell must not push us down the
        // list.
        if (m_request.policy == SourceFormatMatchPolicy::StartupFallback
            && categoryOf(rejection.status) != CameraStartFailureCategory::UnsupportedFormat)
            blameDevice();
    }

    void reportAllRejected()
    {
        const char* lastSubtype = subtypeCodecName(m_candidates.back().type.subtype);
        const auto category = categoryOf(m_lastRejection.status);
        if (category && isRecoverable(*category)) {
            // A busy or unplugged camera refuses every format. Blaming the format would stop a managed stream for good.
            blameDevice();
        } else if (m_nv12Refused) {
            reportNativeFormatMatchFailure("decoder_unavailable",
                                           "Native source format is available but NV12 decoding is unavailable",
                                           lastSubtype, m_lastRejection.status);
        } else {
            reportNativeFormatMatchFailure("native_format_mismatch",
                                           "Native source format could not be pinned and verified", lastSubtype,
                                           m_lastRejection.status);
        }
    }

    void blameDevice()
    {
        m_result.failure =
            classifyStartFailure(m_lastRejection.stage, m_lastRejection.status, "Native format candidate rejected");
    }

    void giveUp(Status status)
    {
        m_result.failure = classifyStartFailure("configure_format", status, "Configure media type failed");
    }

    void reportNativeFormatMatchFailure(const char* code, const char* message, const char* subtypeName, Status status)
    {
        JsonObjectText requested;
        requested.add("width", m_request.resolution.width)
            .add("height", m_request.resolution.height)
            .add("fps", m_request.resolution.fps)
            .add("codec", videoSourceCodecName(m_request.codec))
            .add("policy", sourceFormatMatchPolicyName(m_request.policy));
        JsonObjectText details;
        details.add("requested", requested).add("selected_subtype", subtypeName).add("available", m_available);

        m_result.failure = {
            .category = CameraStartFailureCategory::UnsupportedFormat,
            .code = code,
            .stage = "configure_format",
            .message = message,
            .nativeDomain = "HRESULT",
            .nativeCode = hresultToString(status),
            .detailsJson = details.text(),
        };
    }

    void select(const NativeFormatCandidate& candidate, bool manualConversion)
    {
        const platform::FrameRate rate = candidate.type.rate;
        m_result.selected = {candidate, manualConversion, frameDuration(rate)};
        logFormat(LogLevel::Info,
                  "[WindowsNativeFormatMatch] Selected native source camera_id=%s type_index=%zu result=selected "
                  "requested_codec=%s explicit=%s requested=%s selected=%s native_ratio=%u/%u native_fps=%.6f "
                  "frame_duration_100ns=%lld subtype=%s codec=%s policy=%s fallback=%s output=%s",
                  m_cameraId, candidate.typeIndex, videoSourceCodecName(m_request.codec),
                  trueOrFalse(m_request.isExplicit), resolutionText(m_request.resolution).c_str(),
                  resolutionText(candidate.resolution()).c_str(), rate.numerator, rate.denominator, rate.fps(),
                  static_cast<long long>(frameDuration(rate).count()), subtypeCodecName(candidate.type.subtype),
                  videoSourceCodecName(candidate.codec), sourceFormatMatchPolicyName(m_request.policy),
                  trueOrFalse(!candidate.matchesRequest(m_request)),
                  manualConversion ? "manual_nv12" : "media_foundation_nv12");
    }

    void logNativeFormatEnumeration(Status ending) const
    {
        const bool complete = ending == status::kNoMoreTypes;
        const char* match = m_candidates.empty() ? "no_match" : "candidates_available";
        logFormat(complete ? LogLevel::Info : LogLevel::Warning,
                  "[WindowsNativeFormats] camera_id=%s operation=configure requested=%s requested_codec=%s policy=%s "
                  "explicit=%s fallback_allowed=%s enumeration=%s hr=0x%08x native_count=%zu candidate_count=%zu "
                  "match_result=%s profiles=[%s]",
                  m_cameraId, resolutionText(m_request.resolution).c_str(), videoSourceCodecName(m_request.codec),
                  sourceFormatMatchPolicyName(m_request.policy), trueOrFalse(m_request.isExplicit),
                  trueOrFalse(!demandsExactFormat(m_request)), complete ? "complete" : "failed", ending.code(),
                  m_nativeCount, m_candidates.size(), complete ? match : "incomplete", m_profiles.c_str());
    }

    void logAttempt(const NativeFormatCandidate& candidate, std::size_t order) const
    {
        logFormat(LogLevel::Info,
                  "[WindowsNativeFormatMatch] camera_id=%s result=attempt order=%zu type_index=%zu selected=%s "
                  "subtype=%s policy=%s",
                  m_cameraId, order, candidate.typeIndex, resolutionText(candidate.resolution()).c_str(),
                  subtypeCodecName(candidate.type.subtype), sourceFormatMatchPolicyName(m_request.policy));
    }

    void logOutputTypeFailure(const NativeFormatCandidate& candidate, platform::CaptureResult output) const
    {
        logFormat(LogLevel::Warning,
                  "[WindowsNativeFormatMatch] camera_id=%s result=failed stage=%s type_index=%zu hr=0x%08x", m_cameraId,
                  output.step == CaptureStep::CreateOutputType ? "create_output_type" : "configure_output_type",
                  candidate.typeIndex, output.status.code());
    }

    const char* const m_cameraId;
    const FormatRequest& m_request;
    platform::MediaSource& m_source;
    platform::SourceReader& m_reader;

    std::size_t m_nativeCount = 0;
    std::string m_profiles;
    JsonArrayText m_available;
    std::vector<NativeFormatCandidate> m_candidates;
    Rejection m_lastRejection;
    bool m_nv12Refused = false;
    NegotiationResult m_result;
};

} // namespace

NegotiationResult configureNativeFormat(const std::string& cameraId, const FormatRequest& request,
                                        platform::MediaSource& source, platform::SourceReader& reader)
{
    return Negotiation(cameraId, request, source, reader).run();
}

} // namespace rerovo_vuz

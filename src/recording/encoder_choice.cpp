/*
 * Works out the bitrate of a recording and opens its H.264 encoder. chooseEncoder() makes up to
 * two attempts, hardware and then software, and both go through createRecordingH264Session(). An
 * attempt has succeeded when its session holds an encoder; that pointer, not the status, decides
 * whether the next one is made.
 */
#include "recording/encoder_choice.h"

#include "base/logging.h"

#include <QByteArray>
#include <QtEnvironmentVariables>

#include <algorithm>
#include <array>

namespace rerovo_vuz {
namespace {

// The rate is bits per pixel of each frame, held between the two bounds, which are in megabits per
// second.
struct QualityLevel {
    double bitsPerPixel;
    double leastMbps;
    double mostMbps;
};

constexpr std::array<QualityLevel, 4> kQualityLevels{{{0.05, 2, 20}, {0.08, 4, 35}, {0.12, 8, 50}, {0.18, 8, 75}}};
constexpr int kStandardQuality = 1;
constexpr std::uint64_t kMostInputsInFlight = 6;
constexpr std::uint64_t kMostQueuedOutputs = 120;

/// The muxer's track needs a whole number of frames per second.
bool isValidSessionConfig(const platform::H264Settings& settings)
{
    // A rate such as 30000/1001 is refused here, before an encoder is created for it.
    return settings.width != 0 && settings.height != 0 && settings.frameRateNumerator != 0
        && settings.frameRateDenominator == 1 && settings.averageBitrate != 0;
}

H264Session createRecordingH264Session(const platform::H264Settings& settings, bool softwareOnly)
{
    if (!isValidSessionConfig(settings))
        return {status::kInvalidArgument, "invalid_config"};
    H264Session session;
    session.status = RecordingVideoEncoder::create({settings, softwareOnly, kMostInputsInFlight, kMostQueuedOutputs},
                                                   {}, session.encoder, session.diagnostics);
    if (session.status.failed())
        return {session.status, "create"};
    // On failure a new session without an encoder is returned, and the local one is destroyed with
    // the encoder it had opened. So the software attempt never starts while this one is still
    // open.
    if (const Status result = session.encoder->outputMediaType(session.muxFormat); result.failed())
        return {result, "formal_mux_type"};
    return session;
}

H264Session tryHardware(const platform::H264Settings& settings)
{
    constexpr Status kSkipped{1};
    // Only the exact value "1" skips the hardware; unset, empty or "true" does not.
    if (qgetenv("REROVO_VUZ_WINDOWS_FORCE_SYSTEM_H264") == "1")
        return {kSkipped, "forced_by_environment"};
    return createRecordingH264Session(settings, false);
}

void logChoice(const EncoderChoice& choice)
{
    const RecordingEncoderDiagnostics& encoder = choice.session.diagnostics;
    // The pointer may lead into the argument, so pass only strings that outlive the log call, as
    // those in `choice` do.
    const auto orUnknown = [](const std::string& text) { return text.empty() ? "unknown" : text.c_str(); };
    logFormat(LogLevel::Info,
              "Recording explicit H264 session: hr=0x0 adapter_luid=%08X:%08X adapter_bound=%d candidates=%u "
              "compatible=%u async=%d name=%s clsid=%s win10_api=1 fallback=%s fallback_stage=%s",
              static_cast<unsigned>(encoder.identity.adapterLuid >> 32),
              static_cast<unsigned>(encoder.identity.adapterLuid), encoder.hardware, encoder.candidates,
              encoder.compatible, encoder.hardware, orUnknown(encoder.identity.name), orUnknown(encoder.identity.clsid),
              encoder.hardware ? "none" : "explicit_software_h264_mft", choice.fallbackStage.c_str());
}

} // namespace

std::uint32_t recordingBitrate(int quality, QSize canvas, int fps)
{
    const bool isKnown = quality >= 0 && quality < std::ssize(kQualityLevels);
    const QualityLevel& level = kQualityLevels[isKnown ? quality : kStandardQuality];
    const double pixels = static_cast<double>(canvas.width()) * canvas.height();
    // At 1920x1080, 30 fps and quality 1 this gives 30 * 0.08 * 2073600 / 1e6, about 4.98, which
    // lies between 4 and 35 and stands. Quality 2 gives about 7.46 and is raised to its least, 8.
    const double mbps = std::max(fps, 1) * (level.bitsPerPixel * pixels) / 1e6;
    return static_cast<std::uint32_t>(std::clamp(mbps, level.leastMbps, level.mostMbps) * 1e6);
}

std::uint32_t surveyHardwareEncoders()
{
    std::uint32_t count = 0;
    const Status result = platform::h264Encoders()->countHardwareEncoders(count);
    logFormat(result.failed() ? LogLevel::Warning : LogLevel::Info,
              "Recording hardware encoder inventory: hr=%s count=%u", hresultToString(result).c_str(), count);
    return count;
}

EncoderChoice chooseEncoder(const platform::H264Settings& settings)
{
    EncoderChoice choice{tryHardware(settings)};
    if (!choice.session.encoder) {
        // Saved before the software session replaces this one. If both attempts fail, the caller
        // finds the hardware's stage here and the software's stage and status in the session.
        choice.fallbackStage = choice.session.stage;
        logFormat(LogLevel::Warning, "Recording hardware fallback: stage=%s hr=%s target=explicit_software_h264_mft",
                  choice.fallbackStage.c_str(), hresultToString(choice.session.status).c_str());
        choice.session = createRecordingH264Session(settings, true);
    }
    if (choice.session.encoder)
        logChoice(choice);
    return choice;
}

} // namespace rerovo_vuz

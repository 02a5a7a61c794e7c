#include "stream/capture_format_state.h"

#include "base/logging.h"
#include "base/qt_json.h"

#include <array>

namespace rerovo_vuz {
namespace {

struct ModeNames {
    const char* mode;
    const char* formatControl;
    const char* ownership;
};

/// In the order of CaptureFormatState::Mode.
constexpr std::array<ModeNames, 3> kModeNames{{
    {"stopped", "unknown", "exclusive_held"},
    {"exclusive_configured", "self", "exclusive_held"},
    {"shared_read_only", "external", "shared_external"},
}};

const ModeNames& namesOf(CaptureFormatState::Mode mode)
{
    return kModeNames[static_cast<std::size_t>(mode)];
}

} // namespace

QString resolutionText(const CameraResolution& resolution)
{
    return QStringLiteral("%1x%2@%3").arg(resolution.width).arg(resolution.height).arg(resolution.fps);
}

CaptureFormatState::CaptureFormatState(StreamContext stream, Signals emitters)
    : m_stream(stream)
    , m_announcer(
          stream.owner, [this] { return captureFormatStateJson(); }, std::move(emitters.captureFormatStateChanged))
{
}

QString CaptureFormatState::captureFormatStateJson() const
{
    const auto [source, mode, effective, reason] = m_state.get();
    QJsonObject document{
        {"schema", 1},
        {"camera_id", m_stream.camera.id()},
        {"generation", static_cast<qint64>(m_stream.generation.current())},
        {"mode", namesOf(mode).mode},
        {"format_control", namesOf(mode).formatControl},
        {"recovery_available", mode != Mode::Stopped},
        {"requested", QJsonObject{{"width", source.width}, {"height", source.height}, {"fps", source.fps}}},
        {"effective",
         QJsonObject{
             {"width", effective.width},
             {"height", effective.height},
             {"nominal_fps", effective.nominalFps},
             {"pts_measured_fps", effective.ptsMeasuredFps},
             {"verified", effective.verified},
         }},
    };
    if (reason.isFailure())
        document.insert("reason", cameraStartFailureToJsonObject(reason));
    return compactJson(document);
}

void CaptureFormatState::setSourceFormat(const SourceFormat& format)
{
    m_state.with([&](State& state) { state.source = format; });
    emitCaptureFormatState();
}

void CaptureFormatState::updateCaptureFormatState(quint64 generation, Mode mode, const EffectiveFormat& effective,
                                                  const CameraStartFailureInfo& reason)
{
    if (generation != m_stream.generation.current())
        return;

    const bool shared = mode == Mode::SharedReadOnly;
    const Mode previous = m_state.with([&](State& state) {
        state.effective = effective;
        if (reason.isFailure() || !shared)
            state.reason = reason;
        return std::exchange(state.mode, mode);
    });
    if (shared != (previous == Mode::SharedReadOnly)) {
        logFormat(LogLevel::Info,
                  "Capture format ownership state changed: generation=%llu old_state=%s new_state=%s reason=%s",
                  generation, namesOf(previous).ownership, namesOf(mode).ownership, reason.code.c_str());
    }
    emitCaptureFormatState();
}

void CaptureFormatState::markStopped()
{
    m_state.with([](State& state) {
        state.mode = Mode::Stopped;
        state.effective.verified = false;
    });
    emitCaptureFormatState();
}

void CaptureFormatState::reset()
{
    m_state.with([](State& state) { state = {.source = state.source}; });
    emitCaptureFormatState();
}

} // namespace rerovo_vuz

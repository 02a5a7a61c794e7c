/*
 * Decides which capture format the camera is asked for and records which one it delivers. A format
 * comes in directly through setSourceFormat() or as a transaction through requestSourceFormat();
 * unless the running session already delivers it, both end on the operation queue in
 * setSourceFormatLocked(), which stores it and restarts a running session around the change. The
 * session callbacks hand the format to the camera, bind transactions to the new generation and
 * settle them by the format found at the first frame. The frame size is tracked along the way, so
 * that the light-linkage target can be scaled with it.
 */
#include "stream/format_control.h"

#include "base/logging.h"

namespace rerovo_vuz {
namespace {

constexpr auto kOwnFormat = CaptureFormatState::Mode::ExclusiveConfigured;

bool isKnown(const CameraResolution& format)
{
    return format.width > 0 && format.height > 0 && format.fps > 0;
}

} // namespace

FormatControl::FormatControl(StreamContext stream, Records records, const CameraSession& session,
                             StreamSupervisor& supervisor, const StartFailureRecord& failures,
                             LightLinkageRelay& lightLinkage, Signals emitters)
    : m_stream(stream)
    , m_records(records)
    , m_session(session)
    , m_supervisor(supervisor)
    , m_failures(failures)
    , m_lightLinkage(lightLinkage)
    , m_signals(std::move(emitters))
{
}

void FormatControl::setSourceFormat(const SourceFormat& format)
{
    if (m_stream.queue.invoke([&] { return setSourceFormatLocked(format); }))
        m_signals.stopped();
}

bool FormatControl::setSourceFormatLocked(const SourceFormat& format)
{
    // Comes before the comparison, so that a StartupFallback format equal to the stored one
    // latches too.
    latchFallback(format);
    const SourceFormat previous = m_records.state.sourceFormat();
    if (format == previous)
        return false;

    const auto store = [&] {
        m_records.state.setSourceFormat(format);
        // With no frame size known so far, the old format's size is the starting point. Going from
        // 1920x1080 to 1280x720, moveTargetTo() then has two sizes to scale between; without this
        // line it would take the new size for both and scale nothing.
        m_targetFrameSize = m_targetFrameSize.value_or(previous.size());
        moveTargetTo(format.size());
        m_lightLinkage.markLightLinkageTargetLost("source_format_changed");
    };
    if (!m_session.isRunningLocked()) {
        store();
        return false;
    }

    const StreamSupervisor::Restart restart = m_supervisor.restartAround("source_format_changed", store);
    if (restart == StreamSupervisor::Restart::Failed) {
        logFormat(LogLevel::Error, "Video stream source format restart failed: %dx%d @ %d fps codec=%s policy=%s",
                  format.width, format.height, format.fps, videoSourceCodecName(format.codec),
                  sourceFormatMatchPolicyName(format.policy));
    }
    return restart != StreamSupervisor::Restart::Managed;
}

void FormatControl::latchFallback(const SourceFormat& format)
{
    if (format.policy == SourceFormatMatchPolicy::StartupFallback)
        m_startupFallbackLatched = true;
}

bool FormatControl::requestSourceFormat(const QString& requestId, const SourceFormat& format)
{
    // Refused before submit(), so no transaction exists for such a request.
    if (requestId.isEmpty() || format.width < 1 || format.height < 1 || format.fps < 1)
        return false;

    // Submitted before posting, so that a failure of the posting or inside the task has a
    // transaction to close. A return of true means queued, not applied.
    const Serial serial = m_records.transactions.submit(requestId, format);
    try {
        m_stream.queue.post([this, serial, format] {
            try {
                applySourceFormatRequest(serial, format);
            } catch (const std::exception&) {
                m_records.transactions.finishFormatRequest(serial, "failed", "format_apply_failed");
            }
        });
        return true;
    } catch (const std::exception&) {
        m_records.transactions.finishFormatRequest(serial, "failed", "dispatch_failed");
        return false;
    }
}

void FormatControl::applySourceFormatRequest(Serial serial, const SourceFormat& format)
{
    FormatTransactions& transactions = m_records.transactions;
    if (m_failures.cameraBusyBlocked() && !m_stream.generation.firstFrameReceived())
        return transactions.finishFormatRequest(serial, "deferred_external", "camera_device_busy");
    if (!transactions.markApplied(serial))
        return;

    // Read before the format is applied, as a restart may leave no session behind.
    const bool wasRunning = m_session.isRunningLocked();
    // Here the running session is left alone, and the format is stored for later starts.
    if (alreadyDelivers(format)) {
        latchFallback(format);
        m_records.state.setSourceFormat(format);
    } else {
        setSourceFormatLocked(format);
    }

    if (m_session.isRunningLocked()) {
        // Whether or not there was a restart, the session that runs now decides: at its first frame, or at once
        // when that is past.
        transactions.bindToRunningSession();
        // This session's first frame has already been through firstFrameArrived(), so the
        // transaction just bound is settled here from the camera's active format.
        if (m_examinedGeneration == m_stream.generation.current())
            observe(m_stream.camera.bound()->activeFormat(), m_examinedGeneration);
    } else if (wasRunning && !m_supervisor.lifecycle().desiredRunning()) {
        // The session was lost in the change and is no longer wanted. If none ran before, or one
        // is still wanted, the transaction stays open for a later start.
        transactions.finishFormatRequest(serial, "failed", "format_restart_failed");
    }
}

bool FormatControl::alreadyDelivers(const SourceFormat& format) const
{
    const SourceFormat stored = m_records.state.sourceFormat();
    // An automatic codec accepts the session however it was started; a named codec has to match
    // both the stored codec and the stored policy.
    const bool sameWay =
        format.codec == VideoSourceCodec::Automatic || (format.codec == stored.codec && format.policy == stored.policy);
    // The generation is part of the comparison, so 1280x720 at 30 seen in session 4 does not count
    // once session 5 runs.
    const FormatTransactions::ObservedFormat wanted{m_stream.generation.current(), format.resolution()};
    return sameWay && m_session.isRunningLocked() && m_records.transactions.observedFormat() == wanted;
}

void FormatControl::configureCamera(Camera& camera)
{
    const SourceFormat format = m_records.state.sourceFormat();
    const auto [width, height, fps] = format.resolution();
    if (!format.isExplicit)
        return camera.setRequestedResolution(width, height, fps);

    // Once latched, starts allow the fallback whatever the stored policy says, except while a
    // transaction is pending: then the format's own policy applies.
    const bool fallBack = m_startupFallbackLatched && !m_records.transactions.hasPending();
    camera.setRequestedSourceFormat(width, height, fps, format.codec,
                                    fallBack ? SourceFormatMatchPolicy::StartupFallback : format.policy);
}

void FormatControl::generationOpened(Camera&, quint64 generation)
{
    m_records.transactions.bindFormatGeneration(generation);
}

void FormatControl::sessionStarted(quint64 generation)
{
    const SourceFormat format = m_records.state.sourceFormat();
    // These are the figures asked for; firstFrameArrived() replaces them with the camera's own, if
    // it knows them.
    m_records.state.updateCaptureFormatState(generation, kOwnFormat,
                                             {format.width, format.height, static_cast<double>(format.fps)});
    logFormat(LogLevel::Info, "Video stream started: %dx%d @ %d fps", format.width, format.height, format.fps);
}

void FormatControl::firstFrameArrived(Camera& camera, quint64 generation)
{
    m_examinedGeneration = generation;
    const CameraResolution active = camera.activeFormat();
    if (isKnown(active)) {
        const QSize size(static_cast<int>(active.width), static_cast<int>(active.height));
        const auto fps = static_cast<double>(active.fps);
        m_records.state.updateCaptureFormatState(generation, kOwnFormat, {size.width(), size.height(), fps, fps, true});
        if (moveTargetTo(size))
            m_lightLinkage.markLightLinkageTargetLost("input_format_changed");
    }

    // observe() has to come first, as it publishes the observation that formatObservation() then
    // hands on.
    if (observe(active, generation) && m_stream.generation.acceptsCallback(generation)) {
        m_records.capabilities.publishResolutionCapabilities(m_records.transactions.formatObservation(),
                                                             camera.cachedResolutions(), active);
    }
}

bool FormatControl::observe(const CameraResolution& active, quint64 generation)
{
    if (isKnown(active))
        m_records.transactions.publishFormatObservation({generation, active, m_records.state.isShared()});
    else
        m_records.transactions.failBound("actual_format_unavailable");
    return isKnown(active);
}

bool FormatControl::moveTargetTo(QSize frameSize)
{
    // With no size tracked yet, both sizes are equal, so nothing is scaled and the result is
    // false.
    const QSize from = m_targetFrameSize.value_or(frameSize);
    // A size that no frame can have leaves the box where it was.
    if (!frameSize.isEmpty())
        m_targetFrameSize = frameSize;
    if (from != frameSize)
        m_lightLinkage.scaleLightLinkageTargetForResolution(from, frameSize);
    return from != frameSize;
}

void FormatControl::sessionStopped()
{
    m_records.state.markStopped();
}

void FormatControl::cameraChanged()
{
    // The latch and the tracked size belong to the previous camera; kept, they would loosen the
    // new one's format policy and scale from a size it did not deliver.
    m_startupFallbackLatched = false;
    m_targetFrameSize.reset();
    m_records.capabilities.resetResolutionCapabilities(
        m_records.transactions.resetFormatObservation(m_stream.camera.id(), m_stream.generation.current()));
}

} // namespace rerovo_vuz

/*
 * Takes a picture through one frame on the GPU: upload, the stages that are present, orientation,
 * and readback as NV12. run() makes a Pass, whose members carry the view, the status and the times
 * from step to step and whose destructor settles the frame. Readback is asynchronous while the
 * revision stays the same, so a delivered picture may belong to an earlier call; a new revision or
 * restartReadback() makes the next one synchronous. orient() does without a Pass and reads
 * synchronously.
 */
#include "effects/gpu_chain.h"

#include "base/logging.h"

#include <QScopeGuard>

namespace rerovo_vuz::bytedance_cv {
namespace {

using namespace effects::runtime;

constexpr long long kStageStatsIntervalMs = 2000;

class Stopwatch {
public:
    /// Milliseconds since the previous lap.
    double lap()
    {
        const Clock::TimePoint previous = std::exchange(m_lapStart, steadyClock().now());
        return std::chrono::duration<double, std::milli>(m_lapStart - previous).count();
    }

private:
    Clock::TimePoint m_lapStart = steadyClock().now();
};

// The first match wins: an orientation hides the other stages, and with no stage at all the answer
// is still ok_gl_beauty.
const char* successStatus(const GpuChain::Stages& stages)
{
    if (stages.orientation != OrientationTransform())
        return "ok_gl_final_frame";
    if (stages.lut)
        return stages.chroma ? "ok_gl_chroma_lut" : "ok_gl_lut";
    return stages.chroma ? "ok_gl_chroma" : "ok_gl_beauty";
}

// The status names the stages of the current run, while the bytes and tags may come from an
// earlier one.
GpuChain::Outcome deliver(Nv12Readback readback, const char* status)
{
    return {GpuChain::Outcome::Delivered, StageFrame::ofNv12(std::move(readback.nv12), readback.size, status),
            readback.tags};
}

} // namespace

/// One frame's way through the chain. However it ends, the frame is over afterwards, and what the green screen learnt
/// from it is either kept or forgotten.
class GpuChain::Pass {
public:
    Pass(GpuChain& chain, const AnalysisInput& input, const Stages& stages)
        : m_chain(chain)
        , m_context(chain.m_context)
        , m_input(input)
        , m_stages(stages)
    {
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

    ~Pass()
    {
        // m_abort starts out true, so an exception or an early failure ends the frame too, even
        // when prepareStages() failed ahead of beginFrame().
        if (m_abort)
            m_context.endFrame();
        // m_taken is true once all steps up to the readback call have succeeded, so a Pending for
        // want of a finished readback still keeps the key colour.
        if (m_stages.chroma && m_taken)
            m_stages.chroma->syncGpuKeyColor();
        else if (m_stages.chroma)
            m_stages.chroma->resetGpuState();
    }

    Outcome run(const Nv12Picture& source, FrameTags tags)
    {
        if (!timed(m_times.prepare, prepareStages(source)))
            return withoutPicture(Outcome::Failed);
        // beginFrame() gives false both for a wait and for a failure, and the status tells them
        // apart.
        if (!timed(m_times.upload, m_context.beginFrame(source, m_view, m_status)))
            return withoutPicture(m_status == kReadbackPending ? Outcome::Pending : Outcome::Failed);
        if (!timed(m_times.beauty, drawBeauty()))
            return withoutPicture(Outcome::BeautyFailed);

        Nv12Readback readback;
        // The && chain keeps the drawing order and stops at the first failure, which leaves the
        // later times at 0.
        m_taken = timed(m_times.chroma, drawChroma()) && timed(m_times.lut, drawLut())
               && timed(m_times.finish, orientAndRead(tags, readback));
        if (!m_taken || readback.nv12.isEmpty())
            return withoutPicture(m_taken ? Outcome::Pending : Outcome::Failed);

        m_abort = false;
        logTimes(readback.size);
        return deliver(std::move(readback), successStatus(m_stages));
    }

private:
    struct Milliseconds {
        double prepare = 0;
        double upload = 0;
        double beauty = 0;
        double chroma = 0;
        double lut = 0;
        double finish = 0;
    };

    bool prepareStages(const Nv12Picture& source)
    {
        if (m_stages.lut && !m_stages.lut->prepareForPipeline(m_input.filterPath, m_status))
            return false;
        // Clears what the filter's preparation may have written, so that it is not given as the
        // reason for the missing picture.
        if (!source.data) {
            m_status.clear();
            return false;
        }
        return !m_stages.chroma
            || m_stages.chroma->prepareShared(m_input, source, kChromaPlacement, {}, m_key, m_status);
    }

    bool drawBeauty()
    {
        return !m_stages.beauty
            || m_stages.beauty->processGpuStage(m_context, m_input, GpuFrameView(m_view), m_view, m_status);
    }

    bool drawChroma()
    {
        return !m_stages.chroma
            || m_stages.chroma->processShared(m_context, GpuFrameView(m_view), m_key, m_view, m_status);
    }

    bool drawLut()
    {
        return !m_stages.lut
            || m_stages.lut->processShared(m_context, m_input.filterIntensity, GpuFrameView(m_view), m_view, m_status);
    }

    bool orientAndRead(FrameTags tags, Nv12Readback& readback)
    {
        // The exchange spends the request for one synchronous readback. A frame that fails in an
        // earlier step does not get here and leaves the request for the next.
        const ReadbackMode mode =
            std::exchange(m_chain.m_forceSyncReadback, false) ? ReadbackMode::Synchronous : ReadbackMode::Asynchronous;
        FinalFrameGlPass& finalPass = m_chain.m_finalPass;
        const OrientationTransform& orientation = m_stages.orientation;
        if (orientation != OrientationTransform()) {
            // An NV12 view is turned, packed and read by this one call, while an RGBA view is
            // drawn turned and then read below.
            if (m_view.kind() == GpuFrameView::Kind::Nv12)
                return finalPass.drawPackedNv12(m_context, m_view, orientation, mode, tags, readback, m_status);
            if (!finalPass.drawRgba(m_context, GpuFrameView(m_view), orientation, m_view, m_status))
                return false;
        }
        const bool checkerboard = m_stages.chroma && !m_key.backgroundEnabled;
        return m_context.readFinalNv12(m_view, checkerboard, mode, tags, readback, m_status);
    }

    /// Books the time of the step that has just given `succeeded`.
    bool timed(double& milliseconds, bool succeeded)
    {
        // The step ran as an argument of this call, so it is already over and the lap covers it.
        milliseconds = m_stopwatch.lap();
        return succeeded;
    }

    Outcome withoutPicture(Outcome::Kind kind)
    {
        // Aborting would abandon the very readbacks that are being waited for.
        m_abort = kind != Outcome::Pending;
        return {kind, StageFrame::failed(m_status)};
    }

    void logTimes(QSize size) const
    {
        // Bound by position, so the names must follow the order of the fields in Milliseconds.
        const auto& [prepare, upload, beauty, chroma, lut, finish] = m_times;
        // Orienting costs no step of its own: it is part of the finish.
        logThrottled("effect_gpu_stage_stats", kStageStatsIntervalMs, LogLevel::Info,
                     "Effect GPU stages: prepare_ms=%.2f upload_ms=%.2f orientation_submit_ms=%.2f "
                     "beauty_submit_ms=%.2f chroma_submit_ms=%.2f lut_submit_ms=%.2f finish_ms=%.2f total_ms=%.2f "
                     "size=%dx%d",
                     prepare, upload, 0.0, beauty, chroma, lut, finish,
                     prepare + upload + beauty + chroma + lut + finish, size.width(), size.height());
    }

    GpuChain& m_chain;
    EffectGpuFrameContext& m_context;
    const AnalysisInput& m_input;
    const Stages& m_stages;

    /// The picture so far. Each stage reads a copy of it and writes the next.
    GpuFrameView m_view;
    PreparedChromaKey m_key;
    QString m_status;
    bool m_taken = false;
    bool m_abort = true;
    Stopwatch m_stopwatch;
    Milliseconds m_times;
};

GpuChain::Outcome GpuChain::run(const AnalysisInput& input, const Nv12Picture& source, const Stages& stages,
                                FrameTags tags)
{
    // Revisions 5, 5, 6 give a synchronous, an asynchronous and a synchronous read. Frames tagged
    // 0 restart each time. The new revision is stored after restartReadback(), which sets the
    // member to 0.
    if (m_lastReadbackRevision == 0 || m_lastReadbackRevision != tags.revision) {
        restartReadback();
        m_lastReadbackRevision = tags.revision;
    }
    return Pass(*this, input, stages).run(source, tags);
}

GpuChain::Outcome GpuChain::orient(const Nv12Picture& source, const OrientationTransform& orientation, FrameTags tags)
{
    // Also leaves the synchronous request set, so the next run() waits for its own frame.
    restartReadback();
    // Ends the frame on each way out, exceptions included.
    const auto endFrame = qScopeGuard([this] { m_context.endFrame(); });
    GpuFrameView uploaded;
    GpuFrameView oriented;
    Nv12Readback readback;
    QString status;
    if (!m_context.beginFrame(source, uploaded, status)
        || !m_finalPass.drawRgba(m_context, uploaded, orientation, oriented, status))
        return {status == kReadbackPending ? Outcome::Pending : Outcome::Failed, StageFrame::failed(status)};
    if (!m_context.readFinalNv12(oriented, false, ReadbackMode::Synchronous, tags, readback, status))
        return {Outcome::ReadbackFailed, StageFrame::failed(status)};
    return deliver(std::move(readback), "ok_gl_light_preview");
}

void GpuChain::restartReadback()
{
    m_context.abandonPendingReadbacks();
    m_forceSyncReadback = true;
    m_lastReadbackRevision = 0;
}

} // namespace rerovo_vuz::bytedance_cv

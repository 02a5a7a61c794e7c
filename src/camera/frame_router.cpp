/*
 * Works out which derived images a captured NV12 frame is needed for, makes those, and stores them
 * in the shared analysis buffers. route() first asks decide() for the needs, then clones or
 * converts, then stores, and returns the effect input for its caller to retain. Between frames the
 * router itself remembers just the time of the last light-linkage analysis, an atomic that
 * decide() may move forward.
 */
#include "camera/frame_router.h"

#include "base/clock.h"
#include "frames/conversion.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace rerovo_vuz {
namespace {

constexpr int kDefaultAnalyticsFps = 36;
constexpr int kHighestAnalyticsFps = 60;
constexpr double kWidestAnalysis = 1920;
constexpr double kTallestAnalysis = 1080;

int parseAnalyticsFps(const char* text)
{
    try {
        // std::stoi reports both non-numbers and out-of-range numbers with subclasses of
        // std::logic_error, so "abc" and "99999999999" give 36. It ignores trailing text, so
        // "24fps" gives 24.
        return text ? std::stoi(text) : kDefaultAnalyticsFps;
    } catch (const std::logic_error&) {
        return kDefaultAnalyticsFps;
    }
}

} // namespace

FrameRouter::FrameRouter(const SettingsStore& settings, const FaceRequests& faces, FaceAnalysisBuffers& buffers)
    : m_settings(settings)
    , m_faces(faces)
    , m_buffers(buffers)
{
}

EffectHandOver FrameRouter::route(const CapturedFrame& frame)
{
    const Needs needs = decide();
    const cv::Mat pixels = nv12View(frame.nv12.data(), frame.width, frame.height);
    // A frame with a buffer can be kept by sharing that buffer. Converted bytes have no such owner
    // and must be cloned before this call returns.
    const bool effectsNeedCopy = needs.effects && !frame.buffer;
    // Assigning a cv::Mat shares its pixels, so this single clone serves both the preview and the
    // effect input.
    const cv::Mat copy = effectsNeedCopy || needs.lightPreviewCopy ? pixels.clone() : cv::Mat();
    // The conversion is made for the face work only. The effect input borrows it if it exists and
    // otherwise carries an empty image, even when beauty runs.
    const cv::Mat bgr = needs.faceCopy || needs.lightLinkageAnalysis ? nv12ToBgr(pixels) : cv::Mat();

    if (needs.lightPreviewCopy)
        m_buffers.lightPreviewFrames.store(copy);
    if (needs.faceCopy)
        m_buffers.faceFrames.store(bgr);
    if (needs.lightLinkageAnalysis)
        storeForLightLinkage(bgr);

    EffectHandOver handOver{.wakeWorker = needs.wakeWorker};
    if (needs.effects) {
        handOver.input = {
            .buffer = frame.buffer,
            .nv12 = effectsNeedCopy ? copy : cv::Mat(),
            .bgr = needs.bgrForEffects ? bgr : cv::Mat(),
            .width = frame.width,
            .height = frame.height,
            .byteLength = frame.nv12.size(),
        };
    }
    return handOver;
}

FrameRouter::Needs FrameRouter::decide()
{
    const EffectRequestSnapshot request = m_settings.effectRequestSnapshot();
    const bool detection = m_faces.detectionWanted();
    const bool lightLinkage = m_faces.lightLinkageWanted();
    const bool effects = request.needsProcessing();
    const bool beautyRuns = request.beautyActive() && m_settings.beautyStageActive();
    // A frame that is only turned or mirrored can serve as the preview itself.
    const bool finalFrameSuitsPreview =
        effects && !request.greenScreenEnabled && !request.filterActive() && !beautyRuns;
    // Light linkage takes detection over at a limited rate; without it, detection gets every
    // frame. claimAnalysisInterval() comes last in its condition because a successful call uses up
    // the interval.
    return {
        .faceCopy = m_faces.trackingWanted() || (detection && !lightLinkage),
        .lightLinkageAnalysis = detection && lightLinkage && claimAnalysisInterval(),
        .effects = effects,
        .bgrForEffects = beautyRuns,
        .lightPreviewCopy = request.lightLinkagePreviewEnabled && !finalFrameSuitsPreview,
        .wakeWorker = effects || request.lightLinkagePreviewEnabled,
    };
}

bool FrameRouter::claimAnalysisInterval()
{
    // The environment is read once per process, so a later change has no effect.
    static const int intervalMs = faceAnalyticsIntervalMs(std::getenv("TESSIK_FACE_ANALYTICS_FPS"));
    const long long now = steadyMilliseconds();
    // The last callback of one start can overlap the first of the next.
    long long last = m_lastLightLinkageAnalysisMs;
    // A failed exchange reloads `last`, so the loop tests again. With an interval of 28 ms, if two
    // threads both see 1000 at time 1028, one stores 1028 and the other then finds 0 ms elapsed
    // and gives up.
    while (now - last >= intervalMs) {
        if (m_lastLightLinkageAnalysisMs.compare_exchange_weak(last, now))
            return true;
    }
    return false;
}

void FrameRouter::storeForLightLinkage(const cv::Mat& bgr)
{
    LightLinkageAnalysisSlot slot{.sourceWidth = bgr.cols, .sourceHeight = bgr.rows};
    if (const cv::Size size = lightLinkageAnalysisSize(bgr.cols, bgr.rows); size != bgr.size())
        cv::resize(bgr, slot.image, size, 0, 0, cv::INTER_AREA);
    else
        slot.image = bgr;
    m_buffers.lightLinkageAnalysisFrames.store(std::move(slot));
}

int faceAnalyticsIntervalMs(const char* framesPerSecond)
{
    // The clamp keeps the divisor at 1 or more: 36 gives 28 ms, 60 gives 17 ms, and 0 or a
    // negative value gives 1000 ms.
    const int fps = std::clamp(parseAnalyticsFps(framesPerSecond), 1, kHighestAnalyticsFps);
    return static_cast<int>(std::lround(1000.0 / fps));
}

cv::Size lightLinkageAnalysisSize(int width, int height)
{
    // The 1.0 keeps small frames from being enlarged. 3840 x 1600 has factors 0.5 and 0.675, takes
    // the smaller and becomes 1920 x 800. Odd results are rounded down to even, and never below 2.
    const double scale = std::min({kWidestAnalysis / width, kTallestAnalysis / height, 1.0});
    const auto scaled = [&](int side) { return std::max(2, static_cast<int>(std::lround(side * scale)) / 2 * 2); };
    return {scaled(width), scaled(height)};
}

} // namespace rerovo_vuz

#pragma once

#include "camera/settings_store.h"
#include "faces/face_requests.h"
#include "frames/analysis_buffers.h"

#include <atomic>
#include <span>

namespace rerovo_vuz {

/// A whole NV12 frame inside the capture callback.
struct CapturedFrame {
    std::span<const std::uint8_t> nv12;
    int width = 0;
    int height = 0;
    /// Where the bytes live; null when they are a conversion that the next frame overwrites.
    std::shared_ptr<platform::MediaBuffer> buffer;
};

/// What is left to do for a frame once the stream has seen it.
struct EffectHandOver {
    std::optional<RetainedEffectSlot> input;
    bool wakeWorker = false;
};

/// Makes the images that a camera's workers want of each frame, and no others: with every feature off, a frame is
/// neither copied nor converted. Called by the capture callback.
class FrameRouter {
public:
    FrameRouter(const SettingsStore& settings, const FaceRequests& faces, FaceAnalysisBuffers& buffers);

    /// Stores the face and preview images. The effect input is only prepared, since a stop may yet refuse it.
    EffectHandOver route(const CapturedFrame& frame);

private:
    struct Needs {
        bool faceCopy;
        bool lightLinkageAnalysis;
        bool effects;
        bool bgrForEffects;
        bool lightPreviewCopy;
        bool wakeWorker;
    };

    Needs decide();
    bool claimAnalysisInterval();
    void storeForLightLinkage(const cv::Mat& bgr);

    const SettingsStore& m_settings;
    const FaceRequests& m_faces;
    FaceAnalysisBuffers& m_buffers;
    std::atomic<long long> m_lastLightLinkageAnalysisMs = 0;
};

/// The least time between two light-linkage analyses, for a value of TESSIK_FACE_ANALYTICS_FPS; null is unset.
int faceAnalyticsIntervalMs(const char* framesPerSecond);

/// The frame's shape within 1920 x 1080, with even sides.
cv::Size lightLinkageAnalysisSize(int width, int height);

} // namespace rerovo_vuz

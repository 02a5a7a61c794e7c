#pragma once

#include "base/guarded.h"
#include "platform/media_buffer.h"

#include <opencv2/core/mat.hpp>

#include <memory>
#include <optional>

namespace rerovo_vuz {

/// Hands the newest value from the capture callback to a worker. The writer never waits for the reader's work, and
/// what the reader has not taken in time is dropped. Any thread.
template <class T>
class HandOverSlot {
public:
    void store(T value) { m_value.set(std::move(value)); }
    /// Empty when nothing was stored since the last take.
    std::optional<T> take()
    {
        return m_value.with([](std::optional<T>& value) { return std::exchange(value, std::nullopt); });
    }
    void reset() { take(); }

private:
    Guarded<std::optional<T>> m_value;
};

/// A captured frame kept for the effect worker. Its pixels are in `buffer` or in `nv12`.
struct RetainedEffectSlot {
    std::shared_ptr<platform::MediaBuffer> buffer;
    /// Set when the capture callback converted the frame itself.
    cv::Mat nv12;
    /// Set when the capture callback had made one anyway and the beauty stage wants it.
    cv::Mat bgr;
    int width = 0;
    int height = 0;
    std::uint64_t byteLength = 0;
};

/// A BGR image of at most 1920 x 1080, and the size of the frame that it was made from.
struct LightLinkageAnalysisSlot {
    cv::Mat image;
    int sourceWidth = 0;
    int sourceHeight = 0;
};

using AnalysisFrameSlots = HandOverSlot<cv::Mat>;
using RetainedEffectInput = HandOverSlot<RetainedEffectSlot>;

/// Everything that one camera's capture callback hands to its workers. Readers never write to the images.
struct FaceAnalysisBuffers {
    /// BGR, for whichever face worker asks first.
    AnalysisFrameSlots faceFrames;
    RetainedEffectInput retainedEffectInput;
    /// NV12 as one single-channel image, for the effect worker's light-linkage preview.
    AnalysisFrameSlots lightPreviewFrames;
    /// For the face detect worker.
    HandOverSlot<LightLinkageAnalysisSlot> lightLinkageAnalysisFrames;
};

} // namespace rerovo_vuz

#pragma once

#include "platform/port.h"

#include <opencv2/core/mat.hpp>

#include <array>
#include <memory>
#include <string>
#include <vector>

// The boundary to a face SDK. Its shape follows what the library needs of the closed SDK that it is meant for, but the
// types are our own, and claim no binary compatibility. What stands behind it here is an OpenCV cascade.

namespace rerovo_vuz {

/// In the pixels of the image that was given. It may reach beyond them.
struct DetectedFace {
    float x1 = 0;
    float y1 = 0;
    float x2 = 0;
    float y2 = 0;
};

/// No face is a success.
struct DetectingResult {
    bool success = false;
    std::string error;
    std::vector<DetectedFace> faces;
};

struct TrackedFace {
    DetectedFace box;
    /// Of the face from the image's centre, positive right and down.
    double horizontalOffset = 0;
    double verticalOffset = 0;
};

struct TrackingResult {
    bool success = false;
    std::vector<TrackedFace> faces;
};

/// One worker's detector and tracker. One thread at a time. Frames are 8-bit BGR and must not be written to.
class FDFTSDK {
public:
    /// The meaning of these numbers is the SDK's own.
    struct TrackerConfig {
        float first = 0;
        std::array<std::int32_t, 2> counts{};
        std::array<float, 16> tuning{};
    };

    struct Options {
        std::string modelPath;
        /// The size at which it looks for faces.
        cv::Size workingSize;
        int count = 0;
        std::array<float, 2> thresholds{};
        TrackerConfig tracker;
    };

    virtual ~FDFTSDK() = default;

    virtual void set_debug_enabled(bool enabled) = 0;
    virtual DetectingResult detect_func(const cv::Mat& frame, int width, int height, int workingWidth,
                                        int workingHeight) = 0;
    /// Takes the first face of the first call for its own, and finds that one again in later calls.
    virtual TrackingResult tracking_func(const cv::Mat& frame, int width, int height,
                                         const DetectingResult& detected) = 0;
};

class FaceSdkProvider {
public:
    virtual ~FaceSdkProvider() = default;

    /// Throws when the model is not usable.
    virtual std::shared_ptr<FDFTSDK> create(const FDFTSDK::Options& options) = 0;
};

platform::Port<FaceSdkProvider>& faceSdkProvider();

/// Null unless the path says what kind of model it is: "fdft" for faces, else "hdht" for heads. May throw anything.
std::shared_ptr<FDFTSDK> createFaceSdk(const std::string& modelPath);

/// Logs a failure.
DetectingResult detectFaces(FDFTSDK& sdk, const cv::Mat& frame, const std::string& modelPath);

} // namespace rerovo_vuz

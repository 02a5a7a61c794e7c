#include "faces/face_sdk.h"

#include "base/logging.h"

namespace rerovo_vuz {
namespace {

struct ModelKind {
    const char* marker;
    const char* greeting;
    int workingWidth;
    int workingHeight;
    std::array<float, 2> thresholds;
    FDFTSDK::TrackerConfig tracker;
};

constexpr int kCount = 4;

constexpr ModelKind kFaceModel{
    "fdft",
    "Initializing face detect SDK",
    320,
    240,
    {0.7f, 0.3f},
    {0.8f,
     {60, 5},
     {0.3f, 0.05f, 0.5f, 2.0f, 0.7f, 1.5f, 0.25f, 0.5f, 0.3f, 0.15f, 1.5f, 1.0f, 0.1f, 0.04f, 1.5f, 1.0f}},
};

constexpr ModelKind kHeadModel{
    "hdht",
    "Initializing head tracking SDK",
    384,
    384,
    {0.3f, 0.7f},
    {0.0f,
     {60, 5},
     {0.3f, 0.05f, 0.5f, 2.0f, 0.5f, 2.0f, 0.25f, 0.5f, 0.3f, 0.15f, 1.5f, 1.0f, 0.1f, 0.04f, 1.5f, 1.0f}},
};

bool isOfKind(const std::string& modelPath, const ModelKind& kind)
{
    return modelPath.find(kind.marker) != std::string::npos;
}

const ModelKind& likeliestKind(const std::string& modelPath)
{
    return isOfKind(modelPath, kFaceModel) ? kFaceModel : kHeadModel;
}

} // namespace

std::shared_ptr<FDFTSDK> createFaceSdk(const std::string& modelPath)
{
    const ModelKind& kind = likeliestKind(modelPath);
    if (!isOfKind(modelPath, kind))
        return nullptr;

    logMessage(LogLevel::Info, kind.greeting);
    auto sdk = faceSdkProvider()->create(
        {modelPath, {kind.workingWidth, kind.workingHeight}, kCount, kind.thresholds, kind.tracker});
    sdk->set_debug_enabled(false);
    return sdk;
}

DetectingResult detectFaces(FDFTSDK& sdk, const cv::Mat& frame, const std::string& modelPath)
{
    const ModelKind& kind = likeliestKind(modelPath);
    DetectingResult result = sdk.detect_func(frame, frame.cols, frame.rows, kind.workingWidth, kind.workingHeight);
    if (!result.success)
        logFormat(LogLevel::Error, "Face processing failed: %s", result.error.c_str());
    return result;
}

} // namespace rerovo_vuz

#include "base/immortal.h"
#include "faces/face_sdk.h"
#include "platform/files.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <optional>

namespace rerovo_vuz {
namespace {

/// Far above any cascade, which is a few megabytes of text at most.
constexpr std::uint64_t kLargestModelBytes = std::uint64_t{256} << 20;
constexpr double kScaleStep = 1.1;
constexpr int kLeastNeighbours = 3;
/// About two seconds. Nothing tells the tracker to start anew, so it has to give a face up by itself.
constexpr int kMissesBeforeGivingUp = 60;

cv::Rect2f rectOf(const DetectedFace& face)
{
    return {cv::Point2f(face.x1, face.y1), cv::Point2f(face.x2, face.y2)};
}

class CascadeFaceSdk final : public FDFTSDK {
public:
    explicit CascadeFaceSdk(const std::string& modelPath)
    {
        // Through memory, because OpenCV does not open every UTF-8 path on every system.
        // A file that cannot be read leaves the text empty, which no cascade is.
        std::string text;
        static_cast<void>(platform::files()->readRegularFile(modelPath, kLargestModelBytes, text));
        try {
            const cv::FileStorage storage(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
            if (m_classifier.read(storage.getFirstTopLevelNode()))
                return;
        } catch (const cv::Exception&) { // NOLINT(bugprone-empty-catch): its text would quote the whole file.
        }
        throw std::runtime_error("the model is not an OpenCV cascade");
    }

    void set_debug_enabled(bool) override {}

    DetectingResult detect_func(const cv::Mat& frame, int width, int height, int workingWidth,
                                int workingHeight) override
    {
        // The working size's area in the frame's own shape, so that an upright frame gets no less than a wide one.
        const double scale = std::min(1.0, std::sqrt(1.0 * workingWidth * workingHeight / width / height));
        cv::cvtColor(frame, m_grey, cv::COLOR_BGR2GRAY);
        const cv::Size size(std::max(1, cvRound(width * scale)), std::max(1, cvRound(height * scale)));
        cv::resize(m_grey, m_small, size, 0, 0, cv::INTER_AREA);

        std::vector<cv::Rect> found;
        m_classifier.detectMultiScale(m_small, found, kScaleStep, kLeastNeighbours);
        // OpenCV's order depends on its threads.
        std::ranges::sort(found, {}, [](const cv::Rect& rect) { return std::tuple(rect.x, rect.y, rect.width); });

        DetectingResult result{.success = true};
        const auto toFrame = [scale](int edge) { return static_cast<float>(edge / scale); };
        for (const cv::Rect& rect : found)
            result.faces.push_back({toFrame(rect.x), toFrame(rect.y), toFrame(rect.br().x), toFrame(rect.br().y)});
        return result;
    }

    TrackingResult tracking_func(const cv::Mat&, int width, int height, const DetectingResult& detected) override
    {
        const DetectedFace* face = findAgain(detected.faces);
        if (!face) {
            if (m_followed && ++m_misses >= kMissesBeforeGivingUp)
                m_followed.reset();
            return {.success = true};
        }

        m_followed = rectOf(*face);
        m_misses = 0;
        return {true, {{*face, (face->x1 + face->x2 - width) / 2.0, (face->y1 + face->y2 - height) / 2.0}}};
    }

private:
    const DetectedFace* findAgain(const std::vector<DetectedFace>& faces) const
    {
        if (faces.empty())
            return nullptr;
        if (!m_followed)
            return &faces.front();

        const auto overlap = [this](const DetectedFace& face) { return (rectOf(face) & *m_followed).area(); };
        const auto best = std::ranges::max_element(faces, {}, overlap);
        return overlap(*best) > 0 ? &*best : nullptr;
    }

    cv::CascadeClassifier m_classifier;
    cv::Mat m_grey;
    cv::Mat m_small;
    std::optional<cv::Rect2f> m_followed;
    int m_misses = 0;
};

class CascadeProvider final : public FaceSdkProvider {
public:
    std::shared_ptr<FDFTSDK> create(const FDFTSDK::Options& options) override
    {
        return std::make_shared<CascadeFaceSdk>(options.modelPath);
    }
};

} // namespace

platform::Port<FaceSdkProvider>& faceSdkProvider()
{
    static Immortal<platform::Port<FaceSdkProvider>> port(std::make_shared<CascadeProvider>());
    return *port;
}

} // namespace rerovo_vuz

#include "faces/face_selection.h"

#include "base/logging.h"
#include "faces/face_boxes.h"
#include "faces/face_geometry.h"

namespace rerovo_vuz {
namespace {

/// The same faces, in three spaces.
struct Faces {
    std::vector<FaceTargetRect> analysis;
    std::vector<FaceTargetRect> display;
    std::vector<FaceTargetRect> raw;
};

Faces locate(const AnalysisFrame& frame, const DetectingResult& detected)
{
    Faces faces;
    for (const DetectedFace& face : detected.faces) {
        const FaceTargetRect box = clampFaceBounds(toFaceBounds(face).value_or(FaceTargetRect{}), frame.image.size());
        if (toRect(box).isEmpty())
            continue;
        faces.analysis.push_back(box);
        faces.display.push_back(scaleFaceBoundsToRaw(box, frame.rotation, frame.analysisSize, frame.rawSize));
        faces.raw.push_back(unrotateFaceBounds(faces.display.back(), frame.rotation, frame.rawSize));
    }
    return faces;
}

/// All but the state list and the state data.
FaceReport reportOf(const AnalysisFrame& frame, const Faces& faces, int selectedIndex)
{
    FaceReport report{.displayBoxes = toRects(faces.display), .selectedFaceIndex = selectedIndex};
    if (selectedIndex >= 0) {
        const QRect rect = toRect(faces.analysis[selectedIndex]);
        const cv::Mat crop = frame.image({rect.x(), rect.y(), rect.width(), rect.height()});
        report.faceData.resize(qsizetype{crop.rows} * crop.cols * crop.channels());
        crop.copyTo(cv::Mat(crop.size(), crop.type(), report.faceData.data()));
    }
    return report;
}

void warnOfMissedTarget(cv::Size rawSize, const FaceTargetRect& target, std::size_t candidates, float bestIou)
{
    logThrottled("face_detect.light_linkage_locked_target_miss", 2000, LogLevel::Warning,
                 "Light-linkage locked target mismatch: raw_size=%dx%d target=(%d,%d,%d,%d) candidate_count=%zu "
                 "best_iou=%.4f user_locked=1",
                 rawSize.width, rawSize.height, target.left, target.top, target.right, target.bottom, candidates,
                 bestIou);
}

} // namespace

FaceReport selectFace(const AnalysisFrame& frame, const DetectingResult& detected, TrackingTarget& target)
{
    const Faces faces = locate(frame, detected);
    const FaceTargetSnapshot known = target.snapshot();

    int index = faces.raw.size() == 1 && !known.valid ? 0 : selectFaceTargetByIoU(faces.raw, known);
    if (index < 0 && known.valid)
        index = largestFace(faces.raw);

    FaceReport report = reportOf(frame, faces, index);
    report.stateBoxes = report.displayBoxes;
    if (index >= 0) {
        target.update(index, faces.raw[index]);
        report.stateBoxes = {report.displayBoxes.at(index)};
        report.stateData = report.faceData;
    }
    return report;
}

FaceReport selectLightLinkageFace(const AnalysisFrame& frame, const DetectingResult& detected,
                                  LightLinkageTarget& target, bool faceSelection)
{
    const Faces faces = locate(frame, detected);
    const FaceTargetSnapshot known = target.snapshot();
    const bool chosenByUser = known.valid && target.userLocked();

    auto [index, bestIou] = matchLightLinkageTarget(faces.raw, known);
    if (index < 0 && (faceSelection || !chosenByUser))
        index = largestFace(faces.raw);
    if (index < 0 && chosenByUser)
        warnOfMissedTarget(frame.rawSize, known, faces.raw.size(), bestIou);

    FaceReport report = reportOf(frame, faces, index);
    if (faceSelection)
        report.stateBoxes = report.displayBoxes;
    if (index >= 0) {
        target.advance(known, {faces.raw[index], index, true});
        if (faceSelection)
            report.stateBoxes.move(index, 0);
        else
            report.stateBoxes = {report.displayBoxes.at(index)};
    } else if (faceSelection && faces.raw.empty()) {
        target.advance(known, {});
    }

    const QList<QRect> analysisBoxes = toRects(faces.analysis);
    const QRect crop = analysisBoxes.value(index);
    report.lightLinkage = {toRects(faces.raw), analysisBoxes, index, crop.width(), crop.height(), report.faceData};
    return report;
}

} // namespace rerovo_vuz

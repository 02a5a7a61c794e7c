#pragma once

#include "faces/face_sdk.h"
#include "faces/face_targets.h"
#include "faces/target_protocol.h"

#include <optional>

namespace rerovo_vuz {

/// What the detect worker tells of one frame. "Display" boxes are in the raw frame, turned by the face-detect rotation.
struct FaceReport {
    /// The display boxes that a preview should draw, the selected face first.
    QList<QRect> stateBoxes;
    QByteArray stateData;
    /// Every display box, in the detector's order.
    QList<QRect> displayBoxes;
    int selectedFaceIndex = -1;
    /// The selected face in BGR, as the detector saw it.
    QByteArray faceData;
    /// In light-linkage mode.
    std::optional<LightLinkageAnalytics> lightLinkage;
};

/// A frame as the detector was given it.
struct AnalysisFrame {
    /// Turned by `rotation`.
    cv::Mat image;
    int rotation = 0;
    /// Both before the turn.
    cv::Size analysisSize;
    cv::Size rawSize;
};

/// Picks the face that matters, and keeps the camera's target on it.
FaceReport selectFace(const AnalysisFrame& frame, const DetectingResult& detected, TrackingTarget& target);

/// With `faceSelection` some face is always picked. Without, a face that the user chose is never swapped for another.
FaceReport selectLightLinkageFace(const AnalysisFrame& frame, const DetectingResult& detected,
                                  LightLinkageTarget& target, bool faceSelection);

} // namespace rerovo_vuz

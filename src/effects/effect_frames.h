#pragma once

#include "effects/effect_settings.h"
#include "effects/nv12_picture.h"
#include "frames/orientation.h"

#include <QByteArray>
#include <QString>
#include <opencv2/core/mat.hpp>

// What goes into the effect chain for one frame, and what comes out.

namespace rerovo_vuz::bytedance_cv {

/// Hosts see these numbers as the `pixelFormat` of frame signals.
enum class FramePixelFormat { None = 0, Nv12 = 2, Bgra = 3, Rgba = 4 };

/// One frame, with everything that is asked of it.
struct AnalysisInput {
    /// Present only while beauty is active.
    cv::Mat bgrFrame;
    /// One channel, height * 3 / 2 rows.
    cv::Mat nv12Frame;
    /// These three are taken from `nv12Frame` when they are 0.
    int stride = 0;
    int width = 0;
    int height = 0;

    int rotation = 0;
    bool virtualBackgroundEnabled = false;
    bool greenScreenEnabled = false;
    bool greenScreenBackgroundEnabled = true;
    GreenScreenSettings greenScreen;
    std::string backgroundImagePath;
    std::string filterPath;
    float filterIntensity = kDefaultFilterIntensity;
    bool finalFlipHorizontal = false;
    bool finalFlipVertical = false;
    int finalRotation = 0;
    BeautyEffectSettings beauty;

    std::uint64_t settingsRevision = 0;
    std::uint64_t retryRevision = 0;
    std::uint64_t structuralRevision = 0;
    /// Counts the frames of one worker, from 1.
    std::uint64_t frameCounter = 0;

    void setNv12Frame(const cv::Mat& frame);
    /// Without data when there is no NV12 frame, or it is smaller than the size claims.
    Nv12Picture nv12() const;

    bool beautyActive() const { return beautyEffectSettingsActive(beauty); }
    bool filterActive() const { return filterSettingsActive(filterPath, filterIntensity); }
    OrientationTransform finalTransform() const { return {finalFlipHorizontal, finalFlipVertical, finalRotation}; }
    bool hasFinalTransform() const { return finalTransform() != OrientationTransform(); }
    bool needsProcessing() const;
};

/// The picture that a stage made, or only the status that says why there is none.
struct StageFrame {
    QByteArray frame;
    int width = 0;
    int height = 0;
    FramePixelFormat pixelFormat = FramePixelFormat::None;
    bool valid = false;
    QString status;

    static StageFrame ofNv12(QByteArray bytes, QSize size, QString status)
    {
        return {std::move(bytes), size.width(), size.height(), FramePixelFormat::Nv12, true, std::move(status)};
    }

    static StageFrame failed(QString status) { return {.status = std::move(status)}; }

    bool isValidNv12() const { return valid && pixelFormat == FramePixelFormat::Nv12; }
    Nv12Picture nv12() const { return Nv12Picture::packed(frame, width, height); }
};

/// The outcome of one run of the pipeline.
struct EffectStageResult : StageFrame {
    /// The run had work to do.
    bool requested = false;
    /// Why faster or fuller roads were not taken, joined with ";".
    QString reason;
    /// Why beauty is bypassed, for the state document.
    QString runtimeReason;
    QString runtimePhase;
    int runtimeCode = 0;
    /// Of the input that the bytes belong to, which may be an earlier one.
    std::uint64_t revision = 0;
    std::uint64_t frameCounter = 0;

    /// A result without a picture yet, tagged with `input`.
    static EffectStageResult of(const AnalysisInput& input);

    void setFrame(StageFrame stageFrame) { static_cast<StageFrame&>(*this) = std::move(stageFrame); }
    void addReason(const QString& further);
};

/// The outcome of a run as the worker receives it.
struct AnalysisOutput : EffectStageResult {
    QByteArray statusJson;
    /// The effect runtime state document.
    QByteArray runtimeStateJson;
    QString providerStatus;
    int providerCode = 0;
    bool providerOk = false;

    /// With the result's status and validity as the provider's.
    static AnalysisOutput from(EffectStageResult result);
};

} // namespace rerovo_vuz::bytedance_cv

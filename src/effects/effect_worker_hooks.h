#pragma once

#include "effects/effect_settings.h"
#include "frames/orientation.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace rerovo_vuz {

struct EffectFrame {
    QByteArray data;
    int width = 0;
    int height = 0;
    int pixelFormat = 0;
};

/// What an effect worker needs of its camera. All must be set. They are called with none of the worker's locks held,
/// and, but for the first two, only on its thread.
struct EffectWorkerHooks {
    std::function<bool()> isCapturing;
    std::function<EffectRequestSnapshot()> request;
    std::function<GreenScreenSettings()> greenScreenSettings;
    std::function<std::string()> backgroundImagePath;

    /// Whether the capture callback should keep a BGR copy of a frame when it has made one.
    std::function<void(bool)> setBeautyStageActive;
    std::function<void(const QString& stateJson)> runtimeStateChanged;
    std::function<void(const EffectFrame&, const FrameOrientationSnapshot&)> finalFrame;
    std::function<void(const EffectFrame&)> lightLinkagePreviewFrame;
};

} // namespace rerovo_vuz

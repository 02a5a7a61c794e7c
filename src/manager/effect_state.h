#pragma once

#include <QJsonObject>

#include <array>
#include <string>

class VideoStream;

namespace rerovo_vuz {

/// All the effects of one source. Some defaults differ from a new stream's, and hosts rely on them.
struct EffectState {
    bool autoCameraOrientation = false;
    int cameraRotation = 0;
    bool virtualBackgroundEnabled = false;
    std::string backgroundPath;
    bool greenScreenEnabled = false;
    bool greenScreenBackgroundEnabled = true;
    /// Colour, intensity, spill, edge smoothing, detail.
    std::array<float, 5> greenScreenParams{0, 0.09f, 0.14f, 0.03f, 0};
    bool greenScreenAutoColor = true;
    std::array<int, 3> greenScreenColor{0, 255, 0};
    std::string filterPath;
    float filterIntensity = 0.5f;
    bool beautyEnabled = false;
    /// Master intensity, smoothing, sharpness, clarity.
    std::array<float, 4> beautyParams{};
    bool reshapeEnabled = false;
    /// Eye size, eye slimming.
    std::array<float, 2> reshapeParams{};
    int faceMode = 0;
    float faceModeIntensity = 0;

    bool operator==(const EffectState&) const = default;
};

/// A member that is missing or of the wrong type keeps its default, and so does an array of the wrong length.
EffectState parseEffectState(const QJsonObject& object);

void applyEffectStateToStream(VideoStream& stream, const EffectState& state);

} // namespace rerovo_vuz

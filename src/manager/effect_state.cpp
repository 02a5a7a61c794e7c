/*
 * Turns a JSON object into an EffectState and pushes such a state into a VideoStream. The type of
 * each field selects the read overload, and with it what happens to a missing or mistyped value.
 * Parsing touches no stream, and applying calls the setters one after another on the caller's
 * thread.
 */
#include "manager/effect_state.h"

#include "stream/video_stream.h"

#include <QJsonArray>

namespace rerovo_vuz {
namespace {

void read(const QJsonValue& json, bool& value)
{
    value = json.toBool(value);
}

void read(const QJsonValue& json, int& value)
{
    // The current value is the fallback, so a missing key, a string or a fraction such as 2.5
    // leaves the field as it was.
    value = json.toInt(value);
}

void read(const QJsonValue& json, float& value)
{
    value = static_cast<float>(json.toDouble(value));
}

void read(const QJsonValue& json, std::string& value)
{
    // Unlike the numbers, this has no fallback: a missing or non-string value makes the field
    // empty.
    value = json.toString().toStdString();
}

/// In an array of the right length, an item of the wrong type counts as 0.
template <class Number, std::size_t Length>
void read(const QJsonValue& json, std::array<Number, Length>& values)
{
    // Anything but an array reads as an empty one, so the length check below leaves the existing
    // values in place.
    const QJsonArray items = json.toArray();
    if (items.size() != Length)
        return;
    // Clearing first makes 0 the fallback for each item. Three numbers read from [10, "x", 30]
    // become 10, 0, 30, whatever they were before.
    values = {};
    for (qsizetype index = 0; Number & value : values)
        read(items[index++], value);
}

} // namespace

EffectState parseEffectState(const QJsonObject& object)
{
    // Starts from the defaults, not from an earlier state, so keys left out of the object do not
    // carry over.
    EffectState state;
    read(object["auto_camera_orientation"], state.autoCameraOrientation);
    read(object["camera_rotation"], state.cameraRotation);
    read(object["virtual_background_enabled"], state.virtualBackgroundEnabled);
    read(object["background_path"], state.backgroundPath);
    read(object["green_screen_enabled"], state.greenScreenEnabled);
    read(object["green_screen_background_enabled"], state.greenScreenBackgroundEnabled);
    read(object["green_screen_params"], state.greenScreenParams);
    read(object["green_screen_auto_color"], state.greenScreenAutoColor);
    read(object["green_screen_color"], state.greenScreenColor);
    read(object["filter_path"], state.filterPath);
    read(object["filter_intensity"], state.filterIntensity);
    read(object["beauty_enabled"], state.beautyEnabled);
    read(object["beauty_params"], state.beautyParams);
    read(object["reshape_enabled"], state.reshapeEnabled);
    read(object["reshape_params"], state.reshapeParams);
    read(object["face_mode"], state.faceMode);
    read(object["face_mode_intensity"], state.faceModeIntensity);
    return state;
}

void applyEffectStateToStream(VideoStream& stream, const EffectState& state)
{
    // Spreads an array over the setter's separate parameters. The array length has to match the
    // parameter count, or this does not compile.
    const auto callWithItems = [&stream](auto setter, const auto& items) {
        std::apply(std::bind_front(setter, &stream), items);
    };
    stream.setCameraRotationMode(state.autoCameraOrientation, state.cameraRotation);
    stream.setVirtualBackgroundEnabled(state.virtualBackgroundEnabled);
    stream.setVirtualBackgroundImage(state.backgroundPath);
    stream.setVirtualBackgroundGreenScreen(state.greenScreenEnabled);
    stream.setVirtualBackgroundGreenScreenBackgroundEnabled(state.greenScreenBackgroundEnabled);
    callWithItems(&VideoStream::setVirtualBackgroundGreenScreenProcessParam, state.greenScreenParams);
    stream.setVirtualBackgroundGreenScreenAutoColor(state.greenScreenAutoColor);
    // A fixed colour is passed on only when automatic colour is off; otherwise the one in the
    // state is ignored.
    if (!state.greenScreenAutoColor)
        callWithItems(&VideoStream::setVirtualBackgroundGreenScreenColor, state.greenScreenColor);
    stream.setVirtualBackgroundFilter(state.filterPath, state.filterIntensity);
    stream.setBeautyEnabled(state.beautyEnabled);
    callWithItems(&VideoStream::setBeautyParams, state.beautyParams);
    stream.setReshapeEnabled(state.reshapeEnabled);
    callWithItems(&VideoStream::setReshapeParams, state.reshapeParams);
    stream.setFaceMode(state.faceMode, state.faceModeIntensity);
}

} // namespace rerovo_vuz

/*
 * Translates the beauty settings into named values inside the SDK's composer packages and keeps
 * the SDK in step with them. buildComposerNodes() makes a list of package, key and value;
 * applyComposerParams() then writes to the keys that have left the list, loads the packages that
 * are new, and writes the whole list. Two records carry over between calls: the nodes last
 * applied, which show what was dropped, and the paths loaded, which only grow. After a failed load
 * setComposerNodes() stays latched and refuses every list.
 */
#include "effects/sdk/composer.h"

#include "base/clock.h"
#include "effects/stage_status.h"

#include <QDir>

#include <cmath>
#include <cstdio>
#include <span>

namespace rerovo_vuz::bytedance_cv {
namespace {

// Just enough for one resource root: one for smoothing, four for whitening, one for sharpening and
// one for reshaping make seven, and clarity shares the package of whitening mode 1.
constexpr std::size_t kMostPackages = 7;
constexpr auto kSlowLoad = 150ms;
constexpr int kNoTimeout = -1;

constexpr char kEyeWidthKey[] = "Internal_EyeWidth";
constexpr char kReshapePackage[] = "reshape_v8_lite";
/// By mode, from 1.
constexpr const char* kWhitenPackages[] = {"whiten_clear_IOS_lite", "beauty_IOS_lengbai_lite", "beauty_IOS_fenbai_lite",
                                           "beauty_IOS_rosy_lite"};
constexpr const char* kFaceModeKeys[] = {"Face_ALL_nature", "Face_ALL_girl", "Face_ALL_boy"};

/// Null for a mode that the table does not have.
const char* forMode(std::span<const char* const> table, int mode)
{
    // Modes count from 1, so mode 2 is table[1]. For 0, or a mode past the end, the null makes
    // append() skip the node.
    return mode >= 1 && mode <= std::ssize(table) ? table[mode - 1] : nullptr;
}

/// A NaN would pass the clamp, and from the SDK reach every pixel.
float sliderValue(float value, float least, float byDefault = 0)
{
    return std::isnan(value) ? byDefault : std::clamp(value, least, 1.0f);
}

float beautyNodeValue(float master, float value)
{
    return sliderValue(value, 0) * master;
}

/// -1..1 becomes 0..1.
float reshapeNodeValue(float master, float value)
{
    // A slider or a master at 0 gives 0.5. A master of 0.5 with a slider at 1 gives 0.5 + 0.5 *
    // 0.5 * 1 = 0.75, and a full master with -1 gives 0.
    return 0.5f + 0.5f * master * sliderValue(value, -1);
}

} // namespace

std::vector<ComposerNode> buildComposerNodes(const QString& resourceRoot, const BeautyEffectSettings& settings)
{
    const QDir packages(QDir(resourceRoot).filePath(kComposerFolder));
    const float master = sliderValue(settings.masterIntensity, 0, BeautyEffectSettings().masterIntensity);

    std::vector<ComposerNode> nodes;
    const auto append = [&](const char* package, const char* key, float value) {
        if (package && key)
            nodes.push_back({packages.filePath(package).toStdString(), key, value});
    };
    const auto beautify = [&](const char* package, const char* key, float value) {
        // With the switch on, a slider at 0 is sent as well. With it off, one beyond the threshold
        // still counts.
        if (settings.beautyEnabled || std::abs(value) > kEffectThreshold)
            append(package, key, beautyNodeValue(master, value));
    };
    const auto reshape = [&](const char* key, float value) {
        if (settings.reshapeEnabled || std::abs(value) > kEffectThreshold)
            append(kReshapePackage, key, reshapeNodeValue(master, value));
    };

    beautify("beauty_IOS_lite", "smooth", settings.smooth);
    beautify(forMode(kWhitenPackages, settings.whitenMode), "whiten", settings.whiten);
    beautify("sharpen_IOS_lite", "sharp", settings.sharp);
    beautify("whiten_clear_IOS_lite", "clear", settings.clarity);
    reshape("Internal_Deform_Eye", settings.eyeSize);
    // Negated, so that a higher slimEye lowers the width: 0.4 under a full master gives 0.5 - 0.2
    // = 0.3.
    reshape(kEyeWidthKey, -settings.slimEye);
    // Depends on neither switch nor threshold: a known mode is sent even at an intensity of 0.
    append(kReshapePackage, forMode(kFaceModeKeys, settings.faceMode),
           beautyNodeValue(master, settings.faceModeIntensity));
    return nodes;
}

bool Composer::applyComposerParams(const BeautyEffectSettings& settings, QString& error)
{
    std::vector<ComposerNode> nodes = buildComposerNodes(m_resourceRoot, settings);
    if (!resetDroppedNodes(nodes))
        return fail(error, "effect_composer_reset_previous_node_failed");
    if (!setComposerNodes(nodes, error))
        return false;
    if (!std::ranges::all_of(nodes, [this](const ComposerNode& node) { return write(node, node.value); }))
        return fail(error, "effect_composer_update_node_failed");
    m_appliedComposerNodes = std::move(nodes);
    return succeed(error);
}

// Compares path and key, not value. Going from whitening mode 1 to 2 keeps the key but changes the
// package, so the old package's whitening is set to 0 instead of staying on beside the new one.
// That package is still loaded, because paths are never taken off the list.
bool Composer::resetDroppedNodes(const std::vector<ComposerNode>& nodes)
{
    return std::ranges::all_of(m_appliedComposerNodes, [&](const ComposerNode& applied) {
        const bool stays = std::ranges::any_of(
            nodes, [&](const ComposerNode& node) { return node.path == applied.path && node.key == applied.key; });
        return stays || write(applied, applied.key == kEyeWidthKey ? 0.5f : 0.0f);
    });
}

bool Composer::setComposerNodes(const std::vector<ComposerNode>& nodes, QString& error)
{
    if (m_composerLatched)
        return fail(error, "effect_composer_initialization_latched");
    if (!m_sdk.functions().composerSetNodes)
        return fail(error, "effect_composer_nodes_not_available");

    // Starts from what is loaded and adds at the end, so the list equals the old one exactly when
    // no new package is needed. Moving a slider then loads nothing.
    std::vector<std::string> paths = m_loadedComposerPaths;
    for (const ComposerNode& node : nodes) {
        if (std::ranges::find(paths, node.path) == paths.end())
            paths.push_back(node.path);
    }
    // Tested before anything is loaded, so a list that is too long fails without latching the
    // composer.
    if (paths.size() > kMostPackages)
        return fail(error, "effect_composer_capacity_exceeded");
    if (paths == m_loadedComposerPaths)
        return true;

    m_composerLatched = !loadPackages(paths, error);
    if (!m_composerLatched)
        m_loadedComposerPaths = std::move(paths);
    return !m_composerLatched;
}

bool Composer::loadPackages(const std::vector<std::string>& paths, QString& error)
{
    std::vector<const char*> texts(paths.size());
    std::ranges::transform(paths, texts.begin(), [](const std::string& path) { return path.c_str(); });
    if (!m_sdk.call(&EffectSdkFunctions::composerSetNodes, texts.data(), static_cast<int>(texts.size())))
        return fail(error, "effect_composer_set_nodes_failed");
    if (!m_sdk.functions().loadResourceWithTimeout)
        return true;

    const Clock::TimePoint start = steadyClock().now();
    if (!m_sdk.call(&EffectSdkFunctions::loadResourceWithTimeout, kNoTimeout))
        return fail(error, "effect_load_resource_failed");
    if (const auto elapsed = steadyClock().now() - start; elapsed > kSlowLoad)
        std::printf("[BytedanceCvEffect] composer resources loaded in %lldms\n", toMilliseconds(elapsed));
    return true;
}

bool Composer::write(const ComposerNode& node, float value)
{
    return m_sdk.call(&EffectSdkFunctions::composerUpdateNode, node.path.c_str(), node.key.c_str(), value);
}

} // namespace rerovo_vuz::bytedance_cv

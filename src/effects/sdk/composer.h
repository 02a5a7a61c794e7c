#pragma once

#include "effects/effect_settings.h"
#include "effects/sdk/effect_sdk.h"

#include <QString>

#include <string>
#include <vector>

namespace rerovo_vuz::bytedance_cv {

/// The folder of the effect resources that holds the packages.
inline constexpr QLatin1StringView kComposerFolder("ComposeMakeup");

/// One parameter of one of the SDK's resource packages.
struct ComposerNode {
    /// The package's folder.
    std::string path;
    std::string key;
    float value = 0;

    bool operator==(const ComposerNode&) const = default;
};

std::vector<ComposerNode> buildComposerNodes(const QString& resourceRoot, const BeautyEffectSettings& settings);

/// Keeps an SDK instance's packages and parameters in step with the beauty settings. Packages are only ever added: a
/// parameter that is no longer wanted is written once more, to switch it off.
class Composer {
public:
    Composer(EffectSdkInstance& sdk, QString resourceRoot)
        : m_sdk(sdk)
        , m_resourceRoot(std::move(resourceRoot))
    {
    }

    /// Needs the instance's context current.
    bool applyComposerParams(const BeautyEffectSettings& settings, QString& error);

private:
    bool resetDroppedNodes(const std::vector<ComposerNode>& nodes);
    bool setComposerNodes(const std::vector<ComposerNode>& nodes, QString& error);
    bool loadPackages(const std::vector<std::string>& paths, QString& error);
    bool write(const ComposerNode& node, float value);

    EffectSdkInstance& m_sdk;
    QString m_resourceRoot;
    std::vector<std::string> m_loadedComposerPaths;
    std::vector<ComposerNode> m_appliedComposerNodes;
    /// Loading failed once, and nobody knows what the SDK holds now.
    bool m_composerLatched = false;
};

} // namespace rerovo_vuz::bytedance_cv

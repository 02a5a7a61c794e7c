#pragma once

#include "effects/effect_frames.h"
#include "effects/sdk/sdk_paths.h"

#include <memory>
#include <optional>

namespace rerovo_vuz::bytedance_cv {

class EffectPipeline;

/// Owns the effect SDK and the pipeline of one pool slot, and reports how beauty fares. The SDK is loaded when beauty
/// is first asked for; without it, the other stages still run.
///
/// Used on its slot's thread. One mutex lets only one provider of the process work at a time.
class BytedanceCvProvider {
public:
    BytedanceCvProvider();
    BytedanceCvProvider(const BytedanceCvProvider&) = delete;
    BytedanceCvProvider& operator=(const BytedanceCvProvider&) = delete;
    ~BytedanceCvProvider();

    AnalysisOutput analyze(const AnalysisInput& input);
    /// Writes neither of the documents.
    AnalysisOutput renderLightPreview(const AnalysisInput& input);
    void setChromaKeySessionEnabled(bool enabled);
    /// Another camera takes over the slot.
    void resetForBinding();

private:
    struct LoadFailure {
        QString status;
        int code = 0;
        QString message;
    };

    void followRetryRevision(const AnalysisInput& input);
    bool ensureLoaded();
    std::optional<LoadFailure> load();
    AnalysisOutput analyzeBypassed(const AnalysisInput& input, const LoadFailure& failure);
    void writeRuntimeState(const AnalysisInput& input, AnalysisOutput& output);

    SdkPaths m_paths = SdkPaths::find();
    std::unique_ptr<EffectPipeline> m_pipeline;
    bool m_loaded = false;
    /// No further attempt is made until a retry.
    std::optional<LoadFailure> m_loadFailure;
    std::uint64_t m_lastRetryRevision = 0;
    /// A frame with beauty has come out since the last reset.
    bool m_activeLatch = false;
};

} // namespace rerovo_vuz::bytedance_cv

#pragma once

#include "effects/runtime_pool.h"
#include "effects/sdk/sdk_provider.h"

namespace rerovo_vuz::bytedance_cv {

/// One worker's access to the effects. It leases one of the process's four providers for its whole life. When it got
/// none, or the application is quitting, it does everything but beauty on the CPU, so that frames keep flowing.
/// Used by one thread.
class ReusableEffectRuntime {
public:
    ReusableEffectRuntime();
    ReusableEffectRuntime(const ReusableEffectRuntime&) = delete;
    ReusableEffectRuntime& operator=(const ReusableEffectRuntime&) = delete;
    ~ReusableEffectRuntime();

    AnalysisOutput analyze(const AnalysisInput& input);
    AnalysisOutput renderLightPreview(const AnalysisInput& input);
    void setChromaKeySessionEnabled(bool enabled);

private:
    using Pool = effects::runtime::ReusableRuntimePool<BytedanceCvProvider, 4>;

    static Pool& pool();

    /// False when there is no provider to run `task`.
    bool runOnSlot(const std::function<void(BytedanceCvProvider&)>& task) const;
    EffectPipeline& fallbackPipeline();
    void annotateRuntimeState(const AnalysisInput& input, AnalysisOutput& output) const;

    std::optional<Pool::Lease> m_lease = pool().acquire();
    std::uint64_t m_bindingRevision = pool().nextBindingRevision();
    std::unique_ptr<EffectPipeline> m_fallbackPipeline;
};

} // namespace rerovo_vuz::bytedance_cv

/*
 * Runs a worker's frames on a provider leased from a process-wide pool, or on a private CPU
 * pipeline when no provider can be reached. The lease is taken by the member initialisers, before
 * the constructor's body uses it. Calls go through runOnSlot(), whose false answer sends the frame
 * to the fallback, and analyze() then adds the pool's figures to the state document.
 */
#include "effects/effect_runtime.h"

#include "base/immortal.h"
#include "base/qt_json.h"
#include "effects/effect_pipeline.h"
#include "effects/gl/driver_exit.h"
#include "effects/runtime_state.h"
#include "effects/sdk/effect_sdk.h"

#include <QCoreApplication>

namespace rerovo_vuz::bytedance_cv {
namespace {

constexpr QLatin1StringView kNoSlot("effect_runtime_capacity_or_shutdown");

/// A fallback is a runtime's normal state, so it gives no reason with each frame: the state document has it.
AnalysisOutput fallbackOutput(EffectStageResult result)
{
    result.reason.clear();
    return AnalysisOutput::from(std::move(result));
}

} // namespace

ReusableEffectRuntime::ReusableEffectRuntime()
{
    // A leased provider may have served another worker, so it is reset first. If that cannot be
    // done the lease is given up, and the runtime stays on the fallback.
    if (!runOnSlot([](BytedanceCvProvider& provider) { provider.resetForBinding(); }))
        m_lease.reset();
}

ReusableEffectRuntime::~ReusableEffectRuntime() = default;

AnalysisOutput ReusableEffectRuntime::analyze(const AnalysisInput& input)
{
    AnalysisOutput output;
    // The task writes to a local by reference, so this relies on the call returning only after the
    // task is over.
    if (!runOnSlot([&](BytedanceCvProvider& provider) { output = provider.analyze(input); }))
        output = fallbackOutput(fallbackPipeline().processBypass(input, input.bgrFrame, kNoSlot));
    annotateRuntimeState(input, output);
    return output;
}

AnalysisOutput ReusableEffectRuntime::renderLightPreview(const AnalysisInput& input)
{
    AnalysisOutput output;
    if (!runOnSlot([&](BytedanceCvProvider& provider) { output = provider.renderLightPreview(input); }))
        output = fallbackOutput(fallbackPipeline().renderLightPreview(input));
    return output;
}

void ReusableEffectRuntime::setChromaKeySessionEnabled(bool enabled)
{
    // A fallback pipeline that does not exist yet needs no call: it starts with the session off,
    // and process() sets it from each frame.
    if (!runOnSlot([&](BytedanceCvProvider& provider) { provider.setChromaKeySessionEnabled(enabled); })
        && m_fallbackPipeline)
        m_fallbackPipeline->setChromaSessionEnabled(enabled);
}

/// Shut down at exit but never destroyed: a worker may still be running then, and will want to return its lease.
ReusableEffectRuntime::Pool& ReusableEffectRuntime::pool()
{
    static Immortal<Pool> instance;
    static std::once_flag armed;
    std::call_once(armed, [] {
        constexpr auto shutdown = [] { instance->shutdown(); };
        // Both hooks may fire, so shutdown() has to bear a second call. Without an application
        // object only the exit hook is armed.
        if (QCoreApplication* application = QCoreApplication::instance())
            QObject::connect(application, &QCoreApplication::aboutToQuit, application, shutdown);
        runAtExitBeforeDriver(shutdown);
    });
    return *instance;
}

bool ReusableEffectRuntime::runOnSlot(const std::function<void(BytedanceCvProvider&)>& task) const
{
    // Only RuntimeUnavailable means "no provider"; an exception of any other type reaches the
    // caller.
    try {
        if (m_lease)
            m_lease->invoke(task);
        return m_lease.has_value();
    } catch (const effects::runtime::RuntimeUnavailable&) {
        return false;
    }
}

EffectPipeline& ReusableEffectRuntime::fallbackPipeline()
{
    if (!m_fallbackPipeline) {
        // This pipeline gets no session, so process() would fail a beauty request. That is why
        // analyze() calls processBypass().
        m_fallbackPipeline = std::make_unique<EffectPipeline>();
        m_fallbackPipeline->disableGpu();
    }
    return *m_fallbackPipeline;
}

void ReusableEffectRuntime::annotateRuntimeState(const AnalysisInput& input, AnalysisOutput& output) const
{
    // Missing or unreadable JSON gives an empty object, as on the fallback road, and a document is
    // then built here.
    QJsonObject document = QJsonDocument::fromJson(output.runtimeStateJson).object();
    if (document.isEmpty()) {
        using enum EffectRuntimeState::State;
        document = EffectRuntimeState{input.beautyActive() ? Bypassed : Inactive, kInitializationPhase, 0, kNoSlot,
                                      input.retryRevision}
                       .toJson();
    }
    document["runtime_capacity"] = static_cast<int>(Pool::kCapacity);
    document["runtime_instances_created"] = pool().instancesCreated();
    document["runtime_native_create_attempts"] = static_cast<qint64>(EffectSdkInstance::nativeCreateAttempts());
    document["runtime_binding_revision"] = static_cast<qint64>(m_bindingRevision);
    // A slot of -1 means that this runtime holds no lease.
    document["runtime_slot"] = m_lease ? m_lease->index() : -1;
    output.runtimeStateJson = compactJson(document).toUtf8();
}

} // namespace rerovo_vuz::bytedance_cv

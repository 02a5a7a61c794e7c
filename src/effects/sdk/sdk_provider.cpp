/*
 * Runs frames through the effect pipeline and reports the outcome as a provider status and a
 * runtime state. The first frame that wants beauty triggers loading of the SDK, which puts a
 * session into the pipeline. If loading fails, the failure is kept and frames with beauty take the
 * bypass path, until a new retry revision clears it. Frames without beauty do not trigger loading.
 * A process-wide mutex guards frame processing, because several providers may exist.
 */
#include "effects/sdk/sdk_provider.h"

#include "base/immortal.h"
#include "base/qt_json.h"
#include "effects/effect_pipeline.h"
#include "effects/runtime_state.h"
#include "effects/sdk/sdk_session.h"

#include <QDir>

#include <mutex>

namespace rerovo_vuz::bytedance_cv {
namespace {

constexpr int kLibraryUnavailable = -1;
constexpr int kSymbolMissing = -2;
constexpr int kResourceMissing = -3;
constexpr int kEmptyFrame = -10;
constexpr int kPreviewFailed = -1;

// A function-local static is created on first use, and C++ makes that initialization thread-safe.
std::mutex& providerMutex()
{
    static Immortal<std::mutex> mutex;
    return *mutex;
}

void writeProviderStatus(AnalysisOutput& output, const QString& status, int code, const QString& message = {})
{
    QJsonObject document{{"version", 1}, {"provider", "bytedance"}, {"status", status}, {"error_code", code}};
    if (!message.isEmpty())
        document["error_message"] = message;
    output.providerStatus = status;
    output.providerCode = code;
    output.statusJson = compactJson(document).toUtf8();
}

std::string nativePath(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdString();
}

} // namespace

BytedanceCvProvider::BytedanceCvProvider()
    : m_pipeline(std::make_unique<EffectPipeline>())
{
    // The paths are ready here, since m_paths has been set by its member initializer before the
    // body runs.
    registerQtPluginPaths(m_paths.pluginFolders);
}

BytedanceCvProvider::~BytedanceCvProvider()
{
    const std::lock_guard lock(providerMutex());
    // Done by hand because the members are destroyed after the body, when the lock has already
    // been released.
    m_pipeline.reset();
}

AnalysisOutput BytedanceCvProvider::analyze(const AnalysisInput& input)
{
    const std::lock_guard lock(providerMutex());
    followRetryRevision(input);
    // Comes before the check for an empty frame, so with beauty on and the SDK unavailable, even
    // an empty frame is reported as bypassed.
    if (input.beautyActive() && !ensureLoaded())
        return analyzeBypassed(input, *m_loadFailure);

    AnalysisOutput output{EffectStageResult::of(input)};
    if (input.bgrFrame.empty() && input.nv12Frame.empty()) {
        writeProviderStatus(output, "empty_frame", kEmptyFrame);
        return output;
    }
    if (input.needsProcessing()) {
        // analyzeBypassed() switches the stage off, so it has to be switched on again once a retry
        // has succeeded. The pipeline gets pixels in one block: a frame with gaps between its rows
        // is cloned first.
        m_pipeline->setSdkStageEnabled(true);
        output = {m_pipeline->process(input, input.bgrFrame.isContinuous() ? input.bgrFrame : input.bgrFrame.clone())};
    }
    writeProviderStatus(output, output.status.isEmpty() ? "ok" : output.status, 0);
    output.providerOk = output.providerStatus.startsWith("ok");
    writeRuntimeState(input, output);
    return output;
}

AnalysisOutput BytedanceCvProvider::renderLightPreview(const AnalysisInput& input)
{
    const std::lock_guard lock(providerMutex());
    AnalysisOutput output{EffectStageResult::of(input)};
    try {
        // If this throws, the output made from the input remains and the exception becomes its
        // status.
        output = AnalysisOutput::from(m_pipeline->renderLightPreview(input));
    } catch (...) {
        output.providerStatus = "light_preview_exception";
    }
    output.providerCode = output.providerOk ? 0 : kPreviewFailed;
    return output;
}

void BytedanceCvProvider::setChromaKeySessionEnabled(bool enabled)
{
    m_pipeline->setChromaSessionEnabled(enabled);
}

void BytedanceCvProvider::resetForBinding()
{
    const std::lock_guard lock(providerMutex());
    m_pipeline->reset();
    // The SDK stays loaded, and a load failure stays in force. The new camera has to produce a
    // valid frame of its own before beauty counts as active.
    m_activeLatch = false;
}

void BytedanceCvProvider::followRetryRevision(const AnalysisInput& input)
{
    // The exchange stores the new revision while comparing it with the old one, so one change
    // causes one retry. With 3 stored, the first frame carrying 4 goes on to clear the failure,
    // and the next one with 4 returns here.
    if (std::exchange(m_lastRetryRevision, input.retryRevision) == input.retryRevision || !input.beautyActive())
        return;
    m_loadFailure.reset();
    m_pipeline->retryBeauty();
    m_activeLatch = false;
}

bool BytedanceCvProvider::ensureLoaded()
{
    // Afterwards either m_loaded is set or m_loadFailure holds a value; analyze() relies on this
    // when it dereferences the failure.
    if (!m_loaded && !m_loadFailure) {
        m_loadFailure = load();
        m_loaded = !m_loadFailure;
    }
    return m_loaded;
}

// Returns nothing on success. The checks come before any change to the pipeline, so after a
// failure the old one keeps serving the other stages.
std::optional<BytedanceCvProvider::LoadFailure> BytedanceCvProvider::load()
{
    const QFileInfo file(m_paths.libraryPath);
    if (!file.exists()) {
        return LoadFailure{"library_unavailable", kLibraryUnavailable,
                           "ByteDance CV library not found: " + m_paths.libraryPath};
    }

    // Set before opening, so that the system can find the libraries shipped beside this one.
    platform::libraries()->setDependencyDirectory(nativePath(file.absolutePath()));
    platform::SystemError error;
    const auto library =
        platform::libraries()->open(nativePath(m_paths.libraryPath), platform::DependencySearch::Usual, error);
    if (!library)
        return LoadFailure{"library_unavailable", kLibraryUnavailable, QString::fromStdString(error.message)};
    // It may have started threads of its own.
    library->pin();

    // These plain pointers are copied into the session and outlive the local `library`, so they
    // depend on the library staying in memory.
    const EffectSdkFunctions functions = EffectSdkFunctions::resolve(*library);
    if (const char* missing = functions.missingLoader())
        return LoadFailure{"symbol_missing", kSymbolMissing, QString("missing symbol: ") + missing};
    if (!QDir(m_paths.effectResourceRoot).exists()) {
        return LoadFailure{"effect_resource_missing", kResourceMissing,
                           "ByteDance effect resource root not found: " + m_paths.effectResourceRoot};
    }
    if (!QDir(m_paths.composerResourceRoot).exists()) {
        return LoadFailure{"effect_composer_missing", kResourceMissing,
                           "ByteDance composer resource root not found: " + m_paths.composerResourceRoot};
    }

    // A new pipeline has to find the key colour again, and sends a frame out unkeyed meanwhile. That is worth it only
    // for another try at the GPU, which beauty cannot do without.
    if (m_pipeline->isGpuDisabled())
        m_pipeline = std::make_unique<EffectPipeline>();
    // Has to follow the possible replacement above, or the session would be lost with the old
    // pipeline.
    m_pipeline->setSession(std::make_unique<BytedanceEffectSession>(functions, m_paths.effectResourceRoot));
    return std::nullopt;
}

AnalysisOutput BytedanceCvProvider::analyzeBypassed(const AnalysisInput& input, const LoadFailure& failure)
{
    // A failure that the system could not put into words tells nothing beyond the provider's absence.
    const QString reason = failure.message.isEmpty() ? "provider_unavailable" : failure.status;
    m_pipeline->setSdkStageEnabled(false);
    AnalysisOutput output = AnalysisOutput::from(m_pipeline->processBypass(input, input.bgrFrame, reason));
    output.runtimeReason = reason;
    output.runtimePhase = kInitializationPhase;
    output.runtimeCode = failure.code;
    writeProviderStatus(output, output.status, failure.code, reason);
    writeRuntimeState(input, output);
    return output;
}

void BytedanceCvProvider::writeRuntimeState(const AnalysisInput& input, AnalysisOutput& output)
{
    using enum EffectRuntimeState::State;
    const bool bypassed = !output.runtimeReason.isEmpty();
    // With beauty on, the state is Pending until a valid frame comes out, then Active, and a later
    // frame that is not valid but has no reason stays Active. A frame with a reason is Bypassed
    // and clears the latch, so the next valid frame has to earn Active again.
    m_activeLatch = input.beautyActive() && !bypassed && (m_activeLatch || output.valid);
    const auto state = !input.beautyActive() ? Inactive : bypassed ? Bypassed : m_activeLatch ? Active : Pending;
    const EffectRuntimeState document{state, output.runtimePhase, output.runtimeCode, output.runtimeReason,
                                      input.retryRevision};
    output.runtimeStateJson = compactJson(document.toJson()).toUtf8();
}

} // namespace rerovo_vuz::bytedance_cv

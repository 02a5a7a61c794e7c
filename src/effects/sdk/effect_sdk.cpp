/*
 * Binds the effect library's C functions by name and manages the handle of one SDK instance. The
 * resolved table is copied into each instance, which passes its handle to the functions and keeps
 * the last result. Check missingLoader() and canRender() before using the table, because calls go
 * through its pointers unchecked.
 */
#include "effects/sdk/effect_sdk.h"

#include <atomic>

namespace rerovo_vuz::bytedance_cv {
namespace {

constexpr char kLoadEgl[] = "bef_effect_ai_load_egl_library_with_func";
constexpr char kLoadGles[] = "bef_effect_ai_load_glesv2_library_with_func";

std::atomic<std::uint64_t> createAttempts = 0;

} // namespace

EffectSdkFunctions EffectSdkFunctions::resolve(const platform::Library& library)
{
    // Function is deduced from the field, so the cast takes the signature declared there. Nothing
    // compares that signature with the library's, so a wrong declaration goes unnoticed here.
    const auto find = [&]<class Function>(Function& function, const char* name) {
        function = reinterpret_cast<Function>(library.resolve(name));
    };
    EffectSdkFunctions functions;
    find(functions.loadEglLibraryWithFunc, kLoadEgl);
    find(functions.loadGlesv2LibraryWithFunc, kLoadGles);
    find(functions.create, "bef_effect_ai_create");
    find(functions.destroy, "bef_effect_ai_destroy");
    find(functions.setRenderApi, "bef_effect_ai_set_render_api");
    find(functions.init, "bef_effect_ai_init");
    find(functions.composerSetMode, "bef_effect_ai_composer_set_mode");
    find(functions.setWidthHeight, "bef_effect_ai_set_width_height");
    find(functions.setOrientation, "bef_effect_ai_set_orientation");
    find(functions.cleanPipelineProcessorTask, "bef_effect_ai_clean_pipeline_processor_task");
    find(functions.algorithmTexture, "bef_effect_ai_algorithm_texture");
    find(functions.processTexture, "bef_effect_ai_process_texture");
    find(functions.composerSetNodes, "bef_effect_ai_composer_set_nodes");
    find(functions.composerUpdateNode, "bef_effect_ai_composer_update_node");
    find(functions.loadResourceWithTimeout, "bef_effect_ai_load_resource_with_timeout");
    return functions;
}

const char* EffectSdkFunctions::missingLoader() const
{
    if (!loadEglLibraryWithFunc)
        return kLoadEgl;
    return loadGlesv2LibraryWithFunc ? nullptr : kLoadGles;
}

bool EffectSdkFunctions::canRender() const
{
    // setOrientation and cleanPipelineProcessorTask are left out because the renderer checks them
    // where it needs them.
    return create && destroy && setRenderApi && init && composerSetMode && setWidthHeight && algorithmTexture
        && processTexture && composerSetNodes && composerUpdateNode;
}

bool EffectSdkInstance::create()
{
    // Counted before the call, so failed attempts are included.
    ++createAttempts;
    m_lastResult = m_functions.create(&m_handle);
    // Success takes both a zero result and a handle.
    return m_lastResult == 0 && exists();
}

void EffectSdkInstance::destroy()
{
    // The handle is cleared as it is passed on, so a second call, such as the destructor's, does
    // nothing. The last result stays as it was, and a failed setup can still be reported
    // afterwards.
    if (exists())
        m_functions.destroy(std::exchange(m_handle, nullptr));
}

std::uint64_t EffectSdkInstance::nativeCreateAttempts()
{
    return createAttempts;
}

} // namespace rerovo_vuz::bytedance_cv

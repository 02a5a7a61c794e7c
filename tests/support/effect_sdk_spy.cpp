/*
 * Puts a spy between the code under test and an effect SDK library, by swapping the process's
 * `platform::Libraries` for one that wraps what it opens. The wrapped library answers `resolve`
 * with a thunk that logs the call, runs a scripted action, and then returns a scripted result or
 * goes on to the real export. Script and log live in one guarded, process-wide object, because the
 * thunks are plain function pointers and can carry no state. `EffectSdkSpy` installs the wrapper
 * and edits the script; its destructor puts the former libraries back and empties the script.
 */
#include "support/effect_sdk_spy.h"

#include "base/immortal.h"
#include "effects/sdk/effect_sdk.h"

#include <QByteArray>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

namespace rerovo_vuz::test {
namespace {

using Sdk = bytedance_cv::EffectSdkFunctions;

constexpr std::string_view kPrefix = "bef_effect_ai_";

struct Script {
    std::set<std::string> hidden;
    std::map<std::string, int> results;
    std::map<std::string, std::function<void()>> actions;
    std::vector<std::string> calls;
};

Guarded<Script>& script()
{
    static Immortal<Guarded<Script>> instance;
    return *instance;
}

/// Handles, textures and timestamps differ from run to run, and are left out.
template <class Argument>
void describe(std::ostream& call, Argument argument)
{
    if constexpr (std::is_same_v<Argument, const char*>)
        call << (*argument ? " " : "") << std::filesystem::path(argument).filename().string();
    else if constexpr (std::is_same_v<Argument, int> || std::is_same_v<Argument, float>)
        call << ' ' << argument;
}

template <auto member, class... Arguments>
void* spyOn(const std::string& function, void* exported, int (*Sdk::*)(Arguments...))
{
    // The thunk below captures nothing, so that it converts to a plain function pointer, and reads
    // these two statics instead. Each `member` has an instantiation with its own pair, even where
    // two functions share a signature. The first resolve sets them, and later ones leave them as
    // they are.
    static const Immortal<std::string> name(function);
    static const auto real = reinterpret_cast<int (*)(Arguments...)>(exported);
    return reinterpret_cast<void*>(+[](Arguments... arguments) {
        std::ostringstream call;
        call << *name;
        (describe(call, arguments), ...);
        // Both are copied out under the guard, and the action and the real function run after
        // `with` has returned. operator[] adds what is absent, an empty action and a result of 0,
        // which mean no action and a call that goes through.
        const auto [action, result] = script().with([&](Script& script) {
            script.calls.push_back(call.str());
            return std::pair(script.actions[*name], script.results[*name]);
        });
        if (action)
            action();
        return result != 0 ? result : real(arguments...);
    });
}

template <auto member>
void* spyOn(const std::string& function, void* exported)
{
    return spyOn<member>(function, exported, member);
}

class SpiedLibrary final : public platform::Library {
public:
    explicit SpiedLibrary(std::unique_ptr<Library> real)
        : m_real(std::move(real))
    {
    }

    void* resolve(const char* name) const override
    {
        static const std::map<std::string, void* (*)(const std::string&, void*)> spies{
            {"create", spyOn<&Sdk::create>},
            {"destroy", spyOn<&Sdk::destroy>},
            {"set_render_api", spyOn<&Sdk::setRenderApi>},
            {"init", spyOn<&Sdk::init>},
            {"composer_set_mode", spyOn<&Sdk::composerSetMode>},
            {"set_width_height", spyOn<&Sdk::setWidthHeight>},
            {"set_orientation", spyOn<&Sdk::setOrientation>},
            {"clean_pipeline_processor_task", spyOn<&Sdk::cleanPipelineProcessorTask>},
            {"algorithm_texture", spyOn<&Sdk::algorithmTexture>},
            {"process_texture", spyOn<&Sdk::processTexture>},
            {"composer_set_nodes", spyOn<&Sdk::composerSetNodes>},
            {"composer_update_node", spyOn<&Sdk::composerUpdateNode>},
            {"load_resource_with_timeout", spyOn<&Sdk::loadResourceWithTimeout>},
        };
        // Cuts by length alone, so a name shorter than the prefix makes `substr` throw.
        // "bef_effect_ai_init" becomes "init".
        const std::string function(std::string_view(name).substr(kPrefix.size()));
        if (script().with([&](const Script& script) { return script.hidden.contains(function); }))
            return nullptr;
        const auto spy = spies.find(function);
        return spy == spies.end() ? m_real->resolve(name) : spy->second(function, m_real->resolve(name));
    }

    void pin() override { m_real->pin(); }

private:
    std::unique_ptr<Library> m_real;
};

class SpiedLibraries final : public platform::Libraries {
public:
    std::string moduleDirectory(platform::SystemError& error) override { return m_real->moduleDirectory(error); }
    void setDependencyDirectory(const std::string& directory) override { m_real->setDependencyDirectory(directory); }

    std::unique_ptr<platform::Library> open(const std::string& path, platform::DependencySearch search,
                                            platform::SystemError& error) override
    {
        auto library = m_real->open(path, search, error);
        // Other libraries come back unwrapped, and so does the null of a failed open.
        if (library && path.ends_with("effect.dll"))
            return std::make_unique<SpiedLibrary>(std::move(library));
        return library;
    }

private:
    // Taken while the wrapper is being built, before `replace` installs it, so this is the former
    // object and not the wrapper itself.
    std::shared_ptr<Libraries> m_real = platform::libraries().get();
};

} // namespace

EffectSdkSpy::EffectSdkSpy()
    : m_real(platform::libraries().replace(std::make_shared<SpiedLibraries>()))
{
    qputenv("TESSIK_BYTED_CV_ROOT", STANDIN_EFFECT_SDK_ROOT);
}

EffectSdkSpy::~EffectSdkSpy()
{
    platform::libraries().replace(m_real);
    script().set({});
}

void EffectSdkSpy::hide(const std::string& function)
{
    script().with([&](Script& script) { script.hidden.insert(function); });
}

void EffectSdkSpy::fail(const std::string& function, int result)
{
    script().with([&](Script& script) { script.results[function] = result; });
}

void EffectSdkSpy::before(const std::string& function, std::function<void()> action)
{
    script().with([&](Script& script) { script.actions[function] = std::move(action); });
}

void EffectSdkSpy::clearFaults()
{
    // The new script is built from the old log before it is assigned, so the calls survive while
    // hidden names, results and actions go.
    script().with([](Script& script) { script = {.calls = std::move(script.calls)}; });
}

std::vector<std::string> EffectSdkSpy::takeCalls()
{
    return script().with([](Script& script) { return std::exchange(script.calls, {}); });
}

} // namespace rerovo_vuz::test

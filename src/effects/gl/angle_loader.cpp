/*
 * Finds one folder that holds both EGL and OpenGL ES, opens the two libraries and fills the
 * function tables from them. The search runs once per process, at the first ensureAngleLoaded(),
 * and goes through the bundled folders before any system libraries. A successful pair is published
 * in an atomic pointer, which the two lookup functions read, both for our own tables and for an
 * SDK that is handed the lookups. Failed attempts are collected and reported only if no candidate
 * works.
 */
#include "effects/gl/angle_loader.h"

#include "base/immortal.h"
#include "effects/gl/gl_functions.h"
#include "platform/egl_platform.h"
#include "platform/libraries.h"

#include <QDir>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace rerovo_vuz {
namespace {

using platform::EglLibraryNames;

struct LibraryPair {
    std::unique_ptr<platform::Library> egl;
    std::unique_ptr<platform::Library> gles;
};

/// Set once and never freed.
std::atomic<const LibraryPair*> loadedPair = nullptr;

void report(const std::string& line)
{
    std::fprintf(stderr, "[graphics-runtime] %s\n", line.c_str());
}

std::string describe(const platform::SystemError& error)
{
    return "error_code=" + std::to_string(error.code) + " error_message=" + error.message;
}

// An empty folder gives the bare name, which is how the system libraries are asked for. A folder
// that already ends in either kind of slash gets no second one.
std::string joinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder.ends_with('/') || folder.ends_with('\\'))
        return folder + name;
    return folder + QDir::separator().toLatin1() + name;
}

std::vector<std::string> bundleFolders(const std::string& moduleDirectory)
{
    // For "/opt/app/bin" the candidates are "/opt/app/bin", "/opt/app/bin/lib" and "/opt/app/lib",
    // in this order.
    std::vector<std::string> folders{moduleDirectory, joinPath(moduleDirectory, "lib")};
    // Without a parent this would be a relative path, and code would be loaded from the working directory.
    const std::size_t parentEnd = moduleDirectory.find_last_of("\\/");
    if (parentEnd != std::string::npos) {
        std::string sibling = joinPath(moduleDirectory.substr(0, parentEnd + 1), "lib");
        // A directory with a trailing slash counts as its own parent: "/opt/app/" would yield
        // "/opt/app/lib" twice, and the same failure would be reported twice.
        if (std::ranges::find(folders, sibling) == folders.end())
            folders.push_back(std::move(sibling));
    }
    return folders;
}

/// Looks for a folder that holds both libraries, and remembers what went wrong in the others.
class AngleLoader {
public:
    bool load()
    {
        platform::SystemError error;
        const std::string moduleDirectory = platform::libraries()->moduleDirectory(error);
        if (moduleDirectory.empty()) {
            report("无法解析 ANGLE 所属模块目录 " + describe(error));
            return false;
        }

        const auto system = platform::eglPlatform().get();
        for (const std::string& folder : bundleFolders(moduleDirectory)) {
            if (loadPair(folder, system->bundledLibraries))
                return true;
        }
        if (system->systemLibraries && loadPair({}, *system->systemLibraries))
            return true;

        report("ANGLE DLL 对加载失败 attempts=" + std::to_string(m_failures.size()));
        std::ranges::for_each(m_failures, report);
        return false;
    }

private:
    bool loadPair(const std::string& folder, const EglLibraryNames& names)
    {
        auto pair = std::make_unique<LibraryPair>();
        pair->egl = open(folder, names.egl);
        // OpenGL ES is tried only where EGL was opened, so the two never come from different
        // candidates. If it fails, the EGL library is given up along with the pair.
        pair->gles = pair->egl ? open(folder, names.gles) : nullptr;
        if (!pair->gles)
            return false;

        // Published before the tables are filled, because the lookups used for that return null
        // without it. Ownership ends here: the function pointers need the libraries for the rest
        // of the process.
        loadedPair = pair.release();
        fillTables();
        report("ANGLE 已加载 egl=" + joinPath(folder, names.egl) + " gles=" + joinPath(folder, names.gles));
        return true;
    }

    std::unique_ptr<platform::Library> open(const std::string& folder, const std::string& name)
    {
        const std::string path = joinPath(folder, name);
        platform::SystemError error;
        auto library = platform::libraries()->open(path, platform::DependencySearch::BesideTheLibrary, error);
        if (!library)
            m_failures.push_back("filename=" + name + " candidate=" + path + ' ' + describe(error));
        return library;
    }

    static void fillTables(){
// For ChooseConfig this assigns egl.ChooseConfig from a lookup of "eglChooseConfig". A name that
// is not found leaves a null pointer and does not fail the load.
#define REROVO_VUZ_RESOLVE(name) egl.name = reinterpret_cast<decltype(egl.name)>(lookupEglProc("egl" #name));
        // The extension function is named apart because it has its own declaration outside the
        // list; it may stay null, so callers test it.
        REROVO_VUZ_EGL_FUNCTIONS(REROVO_VUZ_RESOLVE) REROVO_VUZ_RESOLVE(ProgramCacheResizeANGLE)
#undef REROVO_VUZ_RESOLVE
#define REROVO_VUZ_RESOLVE(name) gl.name = reinterpret_cast<decltype(gl.name)>(lookupGlesProc("gl" #name));
            REROVO_VUZ_GL_FUNCTIONS(REROVO_VUZ_RESOLVE)
#undef REROVO_VUZ_RESOLVE
    }

    std::vector<std::string> m_failures;
};

struct HandOver {
    ProcLoader loadEgl;
    ProcLoader loadGles;
    bool accepted = false;
};

} // namespace

bool ensureAngleLoaded()
{
    // Concurrent first callers wait for this initialisation. The exceptions are caught inside it,
    // since one that escaped would leave the variable uninitialised and the next call would search
    // again.
    static const bool available = [] {
        try {
            return AngleLoader().load();
        } catch (const std::exception& error) {
            report(std::string("ANGLE 初始化异常 error=") + error.what());
        } catch (...) {
            report("ANGLE 初始化发生未知异常");
        }
        return false;
    }();
    return available;
}

void* lookupEglProc(const char* name)
{
    const LibraryPair* pair = loadedPair;
    if (!pair)
        return nullptr;
    // Exports go first; eglGetProcAddress then covers extension functions that the library does
    // not export.
    if (void* exported = pair->egl->resolve(name))
        return exported;
    const auto getProcAddress = reinterpret_cast<PFNEGLGETPROCADDRESSPROC>(pair->egl->resolve("eglGetProcAddress"));
    return getProcAddress ? reinterpret_cast<void*>(getProcAddress(name)) : nullptr;
}

void* lookupGlesProc(const char* name)
{
    const LibraryPair* pair = loadedPair;
    return pair ? pair->gles->resolve(name) : nullptr;
}

bool handAngleLoadersToEffectSdk(ProcLoader loadEgl, ProcLoader loadGles)
{
    if (!ensureAngleLoaded() || !loadEgl || !loadGles)
        return false;

    // The loaders run under the lock: they write the SDK's globals, which its other instances must not see half done.
    static Immortal<Guarded<std::vector<HandOver>>> registry;
    try {
        return registry->with([&](std::vector<HandOver>& handOvers) {
            for (const HandOver& earlier : handOvers) {
                if (earlier.loadEgl == loadEgl && earlier.loadGles == loadGles)
                    return earlier.accepted;
            }
            // Recorded as refused before the loaders run, so a pair whose loader throws is not
            // called again. The second loader is skipped if the first one fails.
            HandOver& handOver = handOvers.emplace_back(HandOver{loadEgl, loadGles});
            handOver.accepted = loadEgl(lookupEglProc) == 0 && loadGles(lookupGlesProc) == 0;
            return handOver.accepted;
        });
    } catch (...) {
        return false;
    }
}

} // namespace rerovo_vuz

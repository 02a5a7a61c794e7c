/*
 * Loads shared libraries through the dynamic loader and finds the folder this code was loaded
 * from. open() wraps a loader handle in an object that resolves names and closes the handle when
 * destroyed, unless it was pinned. Failures come back through the caller's SystemError, which
 * success leaves untouched. libraries() hands out the one shared port, and its address also serves
 * to locate the module.
 */
#include "base/immortal.h"
#include "platform/libraries.h"

#include <cerrno>
#include <filesystem>

#include <dlfcn.h>
#include <unistd.h>

namespace rerovo_vuz::platform {
namespace {

class PosixLibrary final : public Library {
public:
    explicit PosixLibrary(void* handle)
        : m_handle(handle)
    {
    }
    PosixLibrary(const PosixLibrary&) = delete;
    PosixLibrary& operator=(const PosixLibrary&) = delete;
    ~PosixLibrary() override
    {
        if (!m_pinned)
            dlclose(m_handle);
    }

    void* resolve(const char* name) const override { return dlsym(m_handle, name); }
    // A pinned library stays loaded after this object is gone, so pointers from resolve() stay
    // usable.
    void pin() override { m_pinned = true; }

private:
    void* m_handle;
    bool m_pinned = false;
};

class PosixLibraries final : public Libraries {
public:
    std::string moduleDirectory(SystemError& error) override
    {
        Dl_info module{};
        // Starts as a failure so that a failed dladdr() is reported too; canonical() clears it on
        // success.
        std::error_code failure = std::make_error_code(std::errc::no_such_file_or_directory);
        std::filesystem::path file;
        if (dladdr(reinterpret_cast<void*>(&libraries), &module) && module.dli_fname) {
            // A program started through PATH is known to the loader by its bare name.
            const bool hasFolder = std::filesystem::path(module.dli_fname).has_parent_path();
            file = std::filesystem::canonical(hasFolder ? module.dli_fname : "/proc/self/exe", failure);
        }
        if (failure)
            error = {static_cast<std::uint32_t>(failure.value()), failure.message()};
        return file.parent_path().string();
    }

    std::unique_ptr<Library> open(const std::string& path, DependencySearch, SystemError& error) override
    {
        // RTLD_NOW makes a library with an unresolvable symbol fail here rather than at its first
        // call.
        if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
            return std::make_unique<PosixLibrary>(handle);
        // The loader has only a text, so the code tells a missing file from an unusable one.
        const char* message = dlerror();
        error.message = message ? message : "";
        error.code = access(path.c_str(), R_OK) == 0 ? ENOEXEC : errno;
        return nullptr;
    }

    void setDependencyDirectory(const std::string&) override {}
};

} // namespace

Port<Libraries>& libraries()
{
    static Immortal<Port<Libraries>> port(std::make_shared<PosixLibraries>());
    return *port;
}

} // namespace rerovo_vuz::platform

#include "base/immortal.h"
#include "platform/libraries.h"
#include "platform/windows/win32.h"

#include <algorithm>

namespace rerovo_vuz::platform {
namespace {

constexpr DWORD kLongestPath = 32768;

SystemError describe(DWORD code)
{
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const std::unique_ptr<wchar_t, ReleaseWith<LocalFree>> owner(text);
    const std::wstring_view message(text, length);
    return {code, wideCharsToUtf8(message.substr(0, message.find_last_not_of(L"\r\n ") + 1))};
}

/// The loader, unlike the file functions, does not take slashes.
std::wstring loaderPath(const std::string& path)
{
    std::wstring wide = utf8ToWide(path);
    std::ranges::replace(wide, L'/', L'\\');
    return wide;
}

DWORD searchFlags(DependencySearch search)
{
    return search == DependencySearch::Usual ? 0 : LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
}

/// Keeps a missing dependency from opening a message box in the host.
class QuietErrors {
public:
    QuietErrors() { SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &m_previous); }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;
    ~QuietErrors() { SetThreadErrorMode(m_previous, nullptr); }

private:
    DWORD m_previous = 0;
};

class Win32Library final : public Library {
public:
    explicit Win32Library(HMODULE module)
        : m_module(module)
    {
    }

    void* resolve(const char* name) const override
    {
        return std::bit_cast<void*>(GetProcAddress(m_module.get(), name));
    }

    void pin() override
    {
        HMODULE pinned = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                           reinterpret_cast<const wchar_t*>(m_module.get()), &pinned);
    }

private:
    const std::unique_ptr<std::remove_pointer_t<HMODULE>, ReleaseWith<FreeLibrary>> m_module;
};

DWORD findOwnFolder(std::wstring& folder)
{
    static constexpr wchar_t kOwnAddress{};
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            &kOwnAddress, &module))
        return GetLastError();

    std::wstring file(kLongestPath, L'\0');
    const DWORD length = GetModuleFileNameW(module, file.data(), kLongestPath);
    if (length == 0)
        return GetLastError();
    if (length == kLongestPath)
        return ERROR_INSUFFICIENT_BUFFER;

    const std::size_t separator = file.find_last_of(L"\\/", length);
    if (separator == std::wstring::npos)
        return ERROR_BAD_PATHNAME;
    folder = file.substr(0, separator);
    return ERROR_SUCCESS;
}

class Win32Libraries final : public Libraries {
public:
    std::string moduleDirectory(SystemError& error) override
    {
        std::wstring folder;
        if (const DWORD code = findOwnFolder(folder); code != ERROR_SUCCESS)
            error = describe(code);
        return wideCharsToUtf8(folder);
    }

    std::unique_ptr<Library> open(const std::string& path, DependencySearch search, SystemError& error) override
    {
        const std::wstring file = loaderPath(path);
        const QuietErrors quiet;
        if (const HMODULE module = LoadLibraryExW(file.c_str(), nullptr, searchFlags(search)))
            return std::make_unique<Win32Library>(module);
        error = describe(GetLastError());
        return nullptr;
    }

    void setDependencyDirectory(const std::string& directory) override
    {
        SetDllDirectoryW(loaderPath(directory).c_str());
    }
};

} // namespace

Port<Libraries>& libraries()
{
    static Immortal<Port<Libraries>> port(std::make_shared<Win32Libraries>());
    return *port;
}

} // namespace rerovo_vuz::platform

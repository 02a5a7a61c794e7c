#pragma once

#include "base/status.h"
#include "platform/guid.h"

#include <windows.h>

#include <bit>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

// Between the ports' values and those of Windows.

namespace rerovo_vuz::platform {

constexpr Status toStatus(HRESULT result)
{
    return Status(static_cast<std::uint32_t>(result));
}

/// For a call that has just failed, so never a success, even if it left no error behind.
Status lastError();

constexpr Guid fromNative(const GUID& guid)
{
    return std::bit_cast<Guid>(guid);
}

constexpr GUID toNative(const Guid& guid)
{
    return std::bit_cast<GUID>(guid);
}

/// For a wait: 0 for a time that has passed, and never INFINITE.
DWORD toWaitTime(std::chrono::milliseconds timeout);

/// What is not UTF-8 becomes U+FFFD.
std::wstring utf8ToWide(std::string_view text);
/// For texts that people read: what is not UTF-16 becomes U+FFFD.
std::string wideCharsToUtf8(std::wstring_view text);
/// Empty when `text` is not UTF-16.
std::string wideToUtf8Strict(std::wstring_view text);
/// For ids, which are worthless when altered. Throws std::range_error when `text` is not UTF-16.
std::string wideToUtf8(std::wstring_view text);

template <auto release>
struct ReleaseWith {
    void operator()(auto* resource) const { release(resource); }
};

/// Owns a kernel object. Null when there is none.
using Handle = std::unique_ptr<void, ReleaseWith<CloseHandle>>;

/// For the calls that fail with INVALID_HANDLE_VALUE instead of null.
inline Handle adoptFileHandle(HANDLE handle)
{
    return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

/// A function that not every Windows has, or not every compiler's headers. Null when this one lacks it.
template <class Function>
Function* systemFunction(const wchar_t* library, const char* name)
{
    const HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return module ? std::bit_cast<Function*>(GetProcAddress(module, name)) : nullptr;
}

} // namespace rerovo_vuz::platform

#include "platform/windows/win32.h"

#include <algorithm>
#include <stdexcept>

namespace rerovo_vuz::platform {
namespace {

std::string narrow(std::wstring_view text, DWORD flags)
{
    const auto convert = [&](char* bytes, int room) {
        return WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), bytes, room, nullptr,
                                   nullptr);
    };
    const int length = text.empty() ? 0 : convert(nullptr, 0);
    std::string bytes(length, '\0');
    return length > 0 && convert(bytes.data(), length) == length ? bytes : std::string();
}

} // namespace

Status lastError()
{
    const DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? status::kFail : toStatus(HRESULT_FROM_WIN32(error));
}

DWORD toWaitTime(std::chrono::milliseconds timeout)
{
    return static_cast<DWORD>(std::clamp<std::int64_t>(timeout.count(), 0, INFINITE - 1));
}

std::wstring utf8ToWide(std::string_view text)
{
    const auto convert = [&](wchar_t* units, int room) {
        return MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), units, room);
    };
    const int length = text.empty() ? 0 : convert(nullptr, 0);
    std::wstring units(length, L'\0');
    return length > 0 && convert(units.data(), length) == length ? units : std::wstring();
}

std::string wideCharsToUtf8(std::wstring_view text)
{
    return narrow(text, 0);
}

std::string wideToUtf8Strict(std::wstring_view text)
{
    return narrow(text, WC_ERR_INVALID_CHARS);
}

std::string wideToUtf8(std::wstring_view text)
{
    std::string bytes = wideToUtf8Strict(text);
    if (bytes.empty() && !text.empty())
        throw std::range_error("text is not valid UTF-16");
    return bytes;
}

} // namespace rerovo_vuz::platform

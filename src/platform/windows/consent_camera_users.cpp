/*
 * Finds which applications have a camera in use, and describes the running processes. The first
 * comes from the registry, where packaged applications sit directly under the store and other
 * executables under a subkey of it; the second comes from a process snapshot, with the image path
 * and package family name of each process that can be opened. What cannot be read is left out, so
 * the lists may be incomplete or empty without an error.
 */
#include "base/immortal.h"
#include "platform/camera_users.h"
#include "platform/windows/win32.h"

#include <appmodel.h>
#include <tlhelp32.h>

#include <algorithm>
#include <optional>

// Windows notes in the user's consent store when each application last started and stopped using a camera.

namespace rerovo_vuz::platform {
namespace {

using Kind = WebcamConsentEntry::Kind;
using RegistryKey = std::unique_ptr<std::remove_pointer_t<HKEY>, ReleaseWith<RegCloseKey>>;

constexpr const wchar_t* kConsentStore =
    LR"(SOFTWARE\Microsoft\Windows\CurrentVersion\CapabilityAccessManager\ConsentStore\webcam)";
constexpr const wchar_t* kExecutables = L"NonPackaged";
constexpr DWORD kUsualPathRoom = 512;
constexpr DWORD kMostPathRoom = 32768;

// Gives null when the key is missing or access is denied.
RegistryKey openKey(HKEY parent, const wchar_t* name, REGSAM access)
{
    HKEY key = nullptr;
    return RegistryKey(RegOpenKeyExW(parent, name, 0, access, &key) == ERROR_SUCCESS ? key : nullptr);
}

// Gives a value only for a 64-bit number of exactly the expected size, so a missing or malformed
// entry differs from a stored zero.
std::optional<std::uint64_t> readTime(HKEY key, const wchar_t* name)
{
    std::uint64_t time = 0;
    DWORD type = 0;
    DWORD size = sizeof time;
    const LSTATUS result = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&time), &size);
    return result == ERROR_SUCCESS && type == REG_QWORD && size == sizeof time ? std::optional(time) : std::nullopt;
}

bool isUsingCamera(HKEY store, const wchar_t* application)
{
    const RegistryKey key = openKey(store, application, KEY_QUERY_VALUE);
    // In use means a start that is not zero and a stop that is stored as zero. A missing stop is
    // an empty optional, which does not equal 0, so it does not count as in use.
    return key && readTime(key.get(), L"LastUsedTimeStart").value_or(0) != 0
        && readTime(key.get(), L"LastUsedTimeStop") == 0U;
}

void readWebcamConsentEntries(HKEY store, Kind kind, std::vector<WebcamConsentEntry>& entries)
{
    DWORD count = 0;
    DWORD longestName = 0;
    if (RegQueryInfoKeyW(store, nullptr, nullptr, nullptr, &count, &longestName, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr)
        != ERROR_SUCCESS)
        return;

    // The reported length leaves out the terminating null, which needs room as well.
    std::vector<wchar_t> key(longestName + 2);
    for (DWORD index = 0; index < count; ++index) {
        // Set anew in each round, because the call replaces the buffer's size with the length of
        // the name.
        auto length = static_cast<DWORD>(key.size());
        // A key that has vanished or outgrown the buffer since the query is skipped, and the rest
        // are still read.
        if (RegEnumKeyExW(store, index, key.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            continue;
        // This subkey lies among the packages but is the container of the executables, which
        // applicationsInUse() reads separately. Registry names ignore case, hence the comparison
        // does too.
        if (kind == Kind::Package && CompareStringOrdinal(key.data(), -1, kExecutables, -1, TRUE) == CSTR_EQUAL)
            continue;
        if (!isUsingCamera(store, key.data()))
            continue;

        // For an executable the name is its path with '#' as separator: C:#Tools#cam.exe becomes
        // C:\Tools\cam.exe.
        std::string name = wideCharsToUtf8({key.data(), length});
        // A key's name cannot hold a backslash.
        if (kind == Kind::Executable)
            std::ranges::replace(name, '#', '\\');
        if (!name.empty())
            entries.push_back({kind, std::move(name)});
    }
}

std::string queryProcessImagePath(HANDLE process)
{
    // Doubles the room from 512 to 32,768 characters, seven attempts at most, and goes on only
    // while the buffer is what was too small.
    for (DWORD room = kUsualPathRoom; room <= kMostPathRoom; room *= 2) {
        std::vector<wchar_t> path(room);
        DWORD length = room;
        if (QueryFullProcessImageNameW(process, 0, path.data(), &length))
            return wideCharsToUtf8({path.data(), length});
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            break;
    }
    return {};
}

std::string queryPackageFamilyName(HANDLE process)
{
    UINT32 length = 0;
    // The first call only asks for the length. A process without a package fails with a different
    // error and so gets an empty name.
    if (GetPackageFamilyName(process, &length, nullptr) != ERROR_INSUFFICIENT_BUFFER || length <= 1)
        return {};
    std::vector<wchar_t> name(length);
    if (GetPackageFamilyName(process, &length, name.data()) != ERROR_SUCCESS)
        return {};
    // The length includes the terminating null, which must not end up in the string.
    return wideCharsToUtf8({name.data(), length - 1});
}

std::optional<ProcessSnapshotEntry> describeProcess(const PROCESSENTRY32W& listed)
{
    // Asks for the limited right because it is granted for more processes than full query access;
    // those that still refuse are left out.
    const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, listed.th32ProcessID));
    if (!process)
        return std::nullopt;
    ProcessSnapshotEntry entry{listed.th32ProcessID, wideToUtf8Strict(listed.szExeFile),
                               queryProcessImagePath(process.get()), queryPackageFamilyName(process.get())};
    // With neither a path nor a family name, only the id and the bare file name would remain.
    if (entry.imagePath.empty() && entry.packageFamilyName.empty())
        return std::nullopt;
    return entry;
}

class ConsentStoreCameraUsers final : public CameraUsers {
public:
    std::vector<WebcamConsentEntry> applicationsInUse() override
    {
        std::vector<WebcamConsentEntry> entries;
        if (const RegistryKey store = openKey(HKEY_CURRENT_USER, kConsentStore, KEY_READ)) {
            readWebcamConsentEntries(store.get(), Kind::Package, entries);
            if (const RegistryKey executables = openKey(store.get(), kExecutables, KEY_READ))
                readWebcamConsentEntries(executables.get(), Kind::Executable, entries);
        }
        return entries;
    }

    std::vector<ProcessSnapshotEntry> snapshotProcesses() override
    {
        // A failed snapshot is INVALID_HANDLE_VALUE and not null, which is why the handle goes
        // through adoptFileHandle() before the loop tests it.
        const Handle snapshot = adoptFileHandle(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        std::vector<ProcessSnapshotEntry> processes;
        // Process32FirstW fails unless dwSize is set beforehand.
        PROCESSENTRY32W listed{.dwSize = sizeof listed};
        for (bool found = snapshot && Process32FirstW(snapshot.get(), &listed); found;
             found = Process32NextW(snapshot.get(), &listed)) {
            if (auto process = describeProcess(listed))
                processes.push_back(std::move(*process));
        }
        return processes;
    }

    std::uint32_t ownProcessId() override { return GetCurrentProcessId(); }
};

} // namespace

Port<CameraUsers>& cameraUsers()
{
    static Immortal<Port<CameraUsers>> port(std::make_shared<ConsentStoreCameraUsers>());
    return *port;
}

} // namespace rerovo_vuz::platform

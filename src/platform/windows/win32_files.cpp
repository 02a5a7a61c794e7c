#include "base/immortal.h"
#include "platform/files.h"
#include "platform/windows/win32.h"

#include <algorithm>

namespace rerovo_vuz::platform {
namespace {

class Win32Files final : public Files {
public:
    Status stat(const std::string& path, std::uint64_t& size) override
    {
        const std::wstring file = utf8ToWide(path);
        WIN32_FILE_ATTRIBUTE_DATA facts{};
        if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &facts))
            return lastError();
        size = std::uint64_t{facts.nFileSizeHigh} << 32 | facts.nFileSizeLow;
        return status::kOk;
    }

    Status identify(const std::string& path, FileIdentity& identity) override
    {
        // Opening for no access at all leaves the file to whoever writes or deletes it.
        const std::wstring file = utf8ToWide(path);
        const Handle handle = adoptFileHandle(
            CreateFileW(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        BY_HANDLE_FILE_INFORMATION facts{};
        if (!handle || !GetFileInformationByHandle(handle.get(), &facts))
            return lastError();
        identity = {facts.dwVolumeSerialNumber, std::uint64_t{facts.nFileIndexHigh} << 32 | facts.nFileIndexLow};
        return status::kOk;
    }

    Status remove(const std::string& path) override
    {
        const std::wstring file = utf8ToWide(path);
        return DeleteFileW(file.c_str()) ? status::kOk : lastError();
    }

    Status renameWithoutReplacing(const std::string& from, const std::string& to) override
    {
        const std::wstring oldName = utf8ToWide(from);
        const std::wstring newName = utf8ToWide(to);
        return MoveFileExW(oldName.c_str(), newName.c_str(), MOVEFILE_WRITE_THROUGH) ? status::kOk : lastError();
    }

    Status readRegularFile(const std::string& path, std::uint64_t largestBytes, std::string& content) override
    {
        content.clear();
        Handle file;
        std::uint64_t size = 0;
        if (const Status opened = openRegularFile(path, file, size); opened.failed())
            return opened;
        if (size > largestBytes)
            return status::kFileTooLarge;

        content.resize(static_cast<std::size_t>(size));
        std::size_t done = 0;
        while (done < content.size()) {
            const auto wanted = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1U << 30));
            DWORD got = 0;
            if (!ReadFile(file.get(), content.data() + done, wanted, &got, nullptr)) {
                content.clear();
                return lastError();
            }
            if (got == 0)
                break; // It has shrunk since: what is there is all there is.
            done += got;
        }
        content.resize(done);
        return status::kOk;
    }

    Status checkRegularFile(const std::string& path) override
    {
        Handle file;
        std::uint64_t size = 0;
        return openRegularFile(path, file, size);
    }

private:
    static Status openRegularFile(const std::string& path, Handle& file, std::uint64_t& size)
    {
        const std::wstring name = utf8ToWide(path);
        file = adoptFileHandle(CreateFileW(name.c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file)
            return lastError();
        // A pipe, a console or a device could keep its reader waiting for ever.
        if (GetFileType(file.get()) != FILE_TYPE_DISK)
            return status::kFileInvalid;
        LARGE_INTEGER bytes{};
        if (!GetFileSizeEx(file.get(), &bytes))
            return lastError();
        size = static_cast<std::uint64_t>(bytes.QuadPart);
        return status::kOk;
    }
};

} // namespace

Port<Files>& files()
{
    static Immortal<Port<Files>> port(std::make_shared<Win32Files>());
    return *port;
}

} // namespace rerovo_vuz::platform

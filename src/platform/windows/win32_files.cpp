#include "base/immortal.h"
#include "platform/files.h"
#include "platform/windows/win32.h"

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
};

} // namespace

Port<Files>& files()
{
    static Immortal<Port<Files>> port(std::make_shared<Win32Files>());
    return *port;
}

} // namespace rerovo_vuz::platform

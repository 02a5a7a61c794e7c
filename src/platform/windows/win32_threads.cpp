#include "base/immortal.h"
#include "platform/threads.h"
#include "platform/windows/com.h"

namespace rerovo_vuz::platform {
namespace {

void nameThisThread(const std::wstring& name)
{
    static const auto describe =
        systemFunction<HRESULT WINAPI(HANDLE, PCWSTR)>(L"kernel32.dll", "SetThreadDescription");
    if (describe)
        describe(GetCurrentThread(), name.c_str());
}

class Win32Threads final : public Threads {
public:
    std::thread start(const std::string& name, std::function<void()> body) override
    {
        return std::thread([name = utf8ToWide(name), body = std::move(body)] {
            nameThisThread(name);
            body();
        });
    }

    Status enterApartment(Apartment apartment) override
    {
        const bool single = apartment == Apartment::SingleThreaded;
        return toStatus(CoInitializeEx(nullptr, single ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED));
    }

    void leaveApartment() override { CoUninitialize(); }
};

} // namespace

Port<Threads>& threads()
{
    static Immortal<Port<Threads>> port(std::make_shared<Win32Threads>());
    return *port;
}

} // namespace rerovo_vuz::platform

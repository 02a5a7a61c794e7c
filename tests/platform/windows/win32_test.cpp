#include "platform/windows/win32.h"

#include "platform/camera_users.h"
#include "platform/extension_units.h"
#include "platform/libraries.h"
#include "platform/port_test.h"

#include <gmock/gmock.h>

namespace rerovo_vuz::platform {
namespace {

using testing::ElementsAre;
using testing::FieldsAre;

TEST(WindowsText, BrokenUtf16IsMendedInNamesAndRefusedInIds)
{
    EXPECT_EQ(utf8ToWide("录\xFF🎥"), L"录\uFFFD🎥");
    EXPECT_EQ(wideToUtf8(L"录🎥"), "录🎥");
    EXPECT_EQ(wideToUtf8(L""), "");

    const std::wstring halfAPair{L'a', wchar_t(0xD83C)};
    EXPECT_EQ(wideCharsToUtf8(halfAPair), "a\uFFFD");
    EXPECT_EQ(wideToUtf8Strict(halfAPair), "");
    EXPECT_THROW(wideToUtf8(halfAPair), std::range_error);
}

TEST(WindowsThreads, AnApartmentIsKeptUntilItIsLeft)
{
    constexpr Status kChangedMode{0x80010106};
    {
        const ThreadApartment single(Apartment::SingleThreaded);
        EXPECT_EQ(ThreadApartment(Apartment::MultiThreaded).status(), kChangedMode);
        EXPECT_TRUE(ThreadApartment(Apartment::SingleThreaded).status().succeeded());
    }
    EXPECT_EQ(ThreadApartment(Apartment::MultiThreaded).status(), status::kOk);
}

TEST(WindowsLibraries, LooksInTheDependencyFolder)
{
    const test::ScratchFolder folder;
    SystemError error;
    std::filesystem::copy_file(test::pathOf(libraries()->moduleDirectory(error) + "/sample_library.dll"),
                               test::pathOf(folder / "dependency.dll"));

    EXPECT_FALSE(libraries()->open("dependency.dll", DependencySearch::Usual, error));
    libraries()->setDependencyDirectory(folder / "");
    EXPECT_TRUE(libraries()->open("dependency.dll", DependencySearch::Usual, error)) << error.message;
}

TEST(WindowsExtensionUnits, ARequestThatIsRefusedLeavesNothingPending)
{
    const test::ScratchFolder folder;
    folder.write("no camera", "");
    std::unique_ptr<UnitDevice> device;
    std::unique_ptr<UnitRequest> request;
    ASSERT_EQ(extensionUnits()->open(folder / "no camera", device), status::kOk);
    EXPECT_TRUE(device->submitTopologyQuery(1032, request).failed());
    EXPECT_TRUE(device->submitProperty({.flags = UnitProperty::kGet}, Bytes(32), request).failed());
    EXPECT_FALSE(request);
}

/// Gives this process a registry of the user's that is empty, and its own.
class WindowsCameraUsers : public testing::Test {
protected:
    WindowsCameraUsers()
    {
        EXPECT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, m_name.c_str(), &m_root), ERROR_SUCCESS);
        EXPECT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, m_root), ERROR_SUCCESS);
    }

    ~WindowsCameraUsers() override
    {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegCloseKey(m_root);
        RegDeleteTreeW(HKEY_CURRENT_USER, m_name.c_str());
    }

    void noteUse(const std::wstring& application, std::uint64_t start, std::uint64_t stop, DWORD type = REG_QWORD)
    {
        const std::wstring key =
            LR"(SOFTWARE\Microsoft\Windows\CurrentVersion\CapabilityAccessManager\ConsentStore\webcam\)" + application;
        RegSetKeyValueW(m_root, key.c_str(), L"LastUsedTimeStart", type, &start, sizeof start);
        RegSetKeyValueW(m_root, key.c_str(), L"LastUsedTimeStop", type, &stop, sizeof stop);
    }

private:
    const std::wstring m_name = L"Software\\camera_users_test_" + std::to_wstring(GetCurrentProcessId());
    HKEY m_root = nullptr;
};

TEST_F(WindowsCameraUsers, ListsThoseThatStartedAndHaveNotStoppedPackagesFirst)
{
    EXPECT_TRUE(cameraUsers()->applicationsInUse().empty());

    noteUse(L"NonPackaged", 1, 0);
    noteUse(LR"(NonPackaged\C:#会议#call.exe)", 1, 0);
    noteUse(LR"(NonPackaged\C:#finished.exe)", 1, 2);
    noteUse(L"Studio#1_abc", 1, 0);
    noteUse(L"NeverStarted_abc", 0, 0);
    noteUse(L"WrongType_abc", 1, 0, REG_BINARY);

    using enum WebcamConsentEntry::Kind;
    EXPECT_THAT(cameraUsers()->applicationsInUse(),
                ElementsAre(FieldsAre(Package, "Studio#1_abc"), FieldsAre(Executable, R"(C:\会议\call.exe)")));
}

TEST_F(WindowsCameraUsers, FindsThisProcessWithItsImage)
{
    EXPECT_THAT(cameraUsers()->snapshotProcesses(),
                Contains(FieldsAre(cameraUsers()->ownProcessId(), "platform_tests.exe",
                                   testing::EndsWith("\\platform_tests.exe"), "")));
}

} // namespace
} // namespace rerovo_vuz::platform

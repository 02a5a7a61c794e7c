#include "base/export.h"

#include <QApplication>
#include <gmock/gmock.h>

#include <memory>
#include <string_view>

#ifdef __SANITIZE_ADDRESS__
#include <dlfcn.h>
#endif

/// Read by the leak checker, wherever the tests run, beside any suppressions of one's own in LSAN_OPTIONS: what the
/// libraries that we do not build keep until the process ends, named by library. A leak whose allocation our own code
/// makes does not belong here, and `leaks_on_purpose` shows that one still fails the run.
extern "C" REROVO_VUZ_EXPORT const char* __lsan_default_suppressions()
{
    // Mesa never frees its list of the X screen's configurations. Its llvmpipe ends a process that compiled shaders
    // which its disk cache had not seen yet (an empty cache, or a busy machine) with small blocks of its own unfreed.
    return "leak:libGLX_mesa.so\n"
           "leak:libgallium\n";
}

int main(int argc, char** argv)
{
    testing::InitGoogleMock(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");

    // Qt would otherwise ask the desktop a question at start-up, and leak it when no answer comes.
    qputenv("QT_NO_XDG_DESKTOP_PORTAL", "1");

    // Only the widgets need a display, and everything else has to work without one.
    const bool showsWidgets = std::string_view(argv[0]).ends_with("preview_tests") && !GTEST_FLAG_GET(list_tests);
    const auto application =
        showsWidgets ? std::make_unique<QApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    const int failures = RUN_ALL_TESTS();
#ifdef __SANITIZE_ADDRESS__
    // At exit the EGL dispatcher unloads the driver. If the driver's destructors have run by then, it is unmapped
    // before the leak checker looks, and the memory that it keeps for good seems lost. So it stays loaded.
    dlopen("libEGL_mesa.so.0", RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
#endif
    return failures;
}

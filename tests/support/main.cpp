#include <QApplication>
#include <gmock/gmock.h>

#include <memory>
#include <string_view>

int main(int argc, char** argv)
{
    testing::InitGoogleMock(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");

    // Only the widgets need a display, and everything else has to work without one.
    const bool showsWidgets = std::string_view(argv[0]).ends_with("preview_tests") && !GTEST_FLAG_GET(list_tests);
    const auto application =
        showsWidgets ? std::make_unique<QApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    return RUN_ALL_TESTS();
}

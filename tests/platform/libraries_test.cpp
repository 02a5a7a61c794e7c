#include "platform/libraries.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace rerovo_vuz::platform {
namespace {

TEST(Libraries, KnowsTheFolderOfItsOwnCode)
{
    SystemError error;
    const std::filesystem::path folder = libraries()->moduleDirectory(error);
    EXPECT_TRUE(folder.is_absolute());
    EXPECT_TRUE(std::filesystem::exists(folder / std::filesystem::path(testing::internal::GetArgvs()[0]).filename()));
}

TEST(Libraries, ResolvesExportsAndExplainsFailures)
{
    SystemError error;
    const auto library = libraries()->open(STANDIN_EFFECT_SDK_ROOT "/effect.dll", error);
    ASSERT_TRUE(library) << error.message;
    EXPECT_NE(library->resolve("bef_effect_ai_create"), nullptr);
    EXPECT_EQ(library->resolve("no_such_export"), nullptr);

    SystemError missing;
    SystemError notALibrary;
    EXPECT_FALSE(libraries()->open(STANDIN_EFFECT_SDK_ROOT "/absent.dll", missing));
    EXPECT_FALSE(libraries()->open(STANDIN_EFFECT_SDK_ROOT "/resources", notALibrary));
    EXPECT_NE(missing.code, 0u);
    EXPECT_NE(missing.code, notALibrary.code);
    EXPECT_FALSE(missing.message.empty());
}

} // namespace
} // namespace rerovo_vuz::platform

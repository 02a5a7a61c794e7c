/*
 * Loads a small sample library in both dependency search modes and checks when it is unloaded and
 * how failures are told apart. The library's own call counter is the probe: it goes on counting
 * while the library stays loaded and starts again at 1 after a fresh load.
 */
#include "platform/libraries.h"

#include "platform/port_test.h"

namespace rerovo_vuz::platform {
namespace {

class LibrariesTest : public testing::TestWithParam<DependencySearch> {
protected:
    // Each test works on a copy in its scratch folder, because a pinned library stays loaded and
    // would carry its count into the next test.
    LibrariesTest()
    {
        std::filesystem::copy_file(test::pathOf(libraries()->moduleDirectory(error) + "/sample_library.dll"),
                                   test::pathOf(folder / "sample.dll"));
    }

    std::unique_ptr<Library> open(const char* name) { return libraries()->open(folder / name, GetParam(), error); }

    static int countCalls(const std::unique_ptr<Library>& library)
    {
        // A library that failed to open gives 0, which no successful call returns here.
        const auto function = reinterpret_cast<int (*)()>(library ? library->resolve("count_calls") : nullptr);
        return function ? function() : 0;
    }

    const test::ScratchFolder folder;
    SystemError error;
};

TEST(Libraries, KnowsTheFolderOfItsOwnCode)
{
    SystemError error;
    const std::filesystem::path folder = test::pathOf(libraries()->moduleDirectory(error));
    EXPECT_TRUE(folder.is_absolute());
    // The tests' own program must lie in the folder reported.
    EXPECT_TRUE(std::filesystem::exists(folder / std::filesystem::path(testing::internal::GetArgvs()[0]).filename()));
}

TEST_P(LibrariesTest, ClosesALibraryUnlessItIsPinned)
{
    // The temporary library is closed at the end of this statement, which is why the next opening
    // counts from 1 again.
    EXPECT_EQ(countCalls(open("sample.dll")), 1) << error.message;

    auto library = open("sample.dll");
    ASSERT_EQ(countCalls(library), 1);
    EXPECT_EQ(library->resolve("no_such_export"), nullptr);
    library->pin();
    library.reset();
    // The count goes on to 2, so pinning kept the library loaded after its owner was reset.
    EXPECT_EQ(countCalls(open("sample.dll")), 2);
}

TEST_P(LibrariesTest, TellsAMissingFileFromAnUnusableOne)
{
    EXPECT_FALSE(open("absent.dll"));
    // Copied, because the next open writes to the same member.
    const SystemError missing = error;
    EXPECT_NE(missing.code, 0U);
    ASSERT_NE(missing.message, "");
    // System messages can end in a line break, which must have been trimmed.
    EXPECT_NE(missing.message.back(), '\n');

    folder.write("text.dll", "This is no library.");
    EXPECT_FALSE(open("text.dll"));
    EXPECT_NE(error.code, missing.code);
}

INSTANTIATE_TEST_SUITE_P(Searches, LibrariesTest,
                         testing::Values(DependencySearch::Usual, DependencySearch::BesideTheLibrary));

} // namespace
} // namespace rerovo_vuz::platform

/*
 * Checks how the EGL and GLES pair is found and loaded, how its lookups reach the effect SDK, and
 * how a GL context and the objects made in it behave when a step fails. The loader tests put a
 * fake library service in front of the system's, so they decide which paths exist while the
 * libraries opened are real. The context tests replace single EGL calls instead. Load results and
 * loader answers outlast a call, which is why the tests ask twice.
 */
#include "effects/gl/gl_program.h"
#include "platform/egl_platform.h"
#include "platform/libraries.h"
#include "support/gl_faults.h"

#include <gmock/gmock.h>

namespace rerovo_vuz::test {
namespace {

using BEF::BEFEffectGLContext;
using testing::HasSubstr;

/// Holds the libraries in chosen folders, and takes them from the system's pair.
class BundledLibraries final : public platform::Libraries {
public:
    std::string moduleDirectory(platform::SystemError&) override { return "/app/bin"; }
    void setDependencyDirectory(const std::string&) override {}

    std::unique_ptr<platform::Library> open(const std::string& path, platform::DependencySearch search,
                                            platform::SystemError& error) override
    {
        // Noted before the lookup, so that failed attempts show up in the list too.
        tried.push_back(path);
        error = {2, "absent"};
        return files.contains(path) ? m_real->open(files[path], search, error) : nullptr;
    }

    std::map<std::string, std::string> files;
    std::vector<std::string> tried;

private:
    // Fetched while the fixture is still setting up its members, before replace is called, so this
    // is the earlier service and not this object, which would call itself.
    std::shared_ptr<Libraries> m_real = platform::libraries().get();
};

struct AngleLoaderTest : testing::Test {
    AngleLoaderTest()
    {
        platform::libraries().replace(libraries);
        platform::eglPlatform().replace(
            std::make_shared<const platform::EglPlatform>(platform::EglPlatform{.bundledLibraries = {"egl", "gles"}}));
    }

    platform::EglLibraryNames system = *platform::eglPlatform()->systemLibraries;
    std::shared_ptr<BundledLibraries> libraries = std::make_shared<BundledLibraries>();
};

TEST_F(AngleLoaderTest, TakesTheFirstFolderThatHasBothLibraries)
{
    // The second folder has egl but no gles, so this half of a pair is passed over and both
    // libraries come from /app/lib. A folder without egl is not asked for gles.
    libraries->files = {{"/app/bin/lib/egl", system.egl}, {"/app/lib/egl", system.egl}, {"/app/lib/gles", system.gles}};
    EXPECT_TRUE(ensureAngleLoaded());
    EXPECT_THAT(libraries->tried, testing::ElementsAre("/app/bin/egl", "/app/bin/lib/egl", "/app/bin/lib/gles",
                                                       "/app/lib/egl", "/app/lib/gles"));
}

TEST_F(AngleLoaderTest, ListsItsAttemptsAndNeverTriesAgain)
{
    // Four opens take place and three fail: gles in /app/bin, then egl in each of the other two
    // folders.
    libraries->files = {{"/app/bin/egl", system.egl}};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ensureAngleLoaded());
    EXPECT_THAT(
        testing::internal::GetCapturedStderr(),
        HasSubstr("[graphics-runtime] ANGLE DLL 对加载失败 attempts=3\n"
                  "[graphics-runtime] filename=gles candidate=/app/bin/gles error_code=2 error_message=absent\n"));

    // The pair is complete from here on, yet the first failure stands and lookups give null.
    libraries->files["/app/bin/gles"] = system.gles;
    EXPECT_FALSE(ensureAngleLoaded());
    EXPECT_EQ(lookupEglProc("eglInitialize"), nullptr);
}

TEST(AngleHandOver, AsksEachPairOfLoadersOnce)
{
    // Static, because lambdas without captures can reach it only that way.
    static int calls = 0;
    constexpr ProcLoader acceptEgl = [](ProcLookup lookup) { return ++calls, lookup("eglInitialize") ? 0 : -1; };
    constexpr ProcLoader acceptGles = [](ProcLookup lookup) { return ++calls, lookup("glFlush") ? 0 : -1; };
    constexpr ProcLoader refuse = [](ProcLookup) { return ++calls, -1; };

    // The first round makes three calls: two for the accepted pair, and one for refuse, after
    // which acceptGles is not asked. A null loader is turned down without a call, and the second
    // round is answered from memory.
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(handAngleLoadersToEffectSdk(acceptEgl, acceptGles));
        EXPECT_FALSE(handAngleLoadersToEffectSdk(refuse, acceptGles));
        EXPECT_FALSE(handAngleLoadersToEffectSdk(acceptEgl, nullptr));
        EXPECT_EQ(calls, 3);
    }
}

TEST(GlContext, SaysWhichStepFailedAndCanBeTriedAgain)
{
    const std::pair<const char*, std::function<Fault()>> cases[] = {
        {"Explicit ANGLE D3D11 initialization failed",
         [] { return interpose(egl.GetPlatformDisplay, [](auto...) { return EGL_NO_DISPLAY; }); }},
        {"some config is wrong", [] { return interpose(egl.ChooseConfig, [](auto...) { return EGL_FALSE; }); }},
        {"create surface failed",
         [] { return interpose(egl.CreatePbufferSurface, [](auto...) { return EGL_NO_SURFACE; }); }},
        {"Create ESX Context Failed",
         [] { return interpose(egl.CreateContext, [](auto...) { return EGL_NO_CONTEXT; }); }},
        {"MakeCurrent failed", [] { return interpose(egl.MakeCurrent, [](auto...) { return EGL_FALSE; }); }},
    };
    BEFEffectGLContext context;
    for (const auto& [message, inject] : cases) {
        // Lasts until the end of this round, so the next one meets a single failing step. The
        // context is the same throughout and must be able to start over after each failure.
        const Fault fault = inject();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(context.initGLContext());
        EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr(message));
    }
    EXPECT_FALSE(BEFEffectGLContext().initSharedGLContext(context));
    EXPECT_FALSE(context.releaseGLContext());

    ASSERT_TRUE(context.initGLContext());
    EXPECT_FALSE(context.initGLContext());
    EXPECT_EQ(context.glesMajorVersion(), 3);
    EXPECT_TRUE(BEF::CurrentContext(context));
}

TEST(GlObjects, AreNeverDeletedInAnotherShareGroup)
{
    ASSERT_TRUE(ensureAngleLoaded());
    BEFEffectGLContext first;
    BEFEffectGLContext sharing;
    BEFEffectGLContext stranger;
    ASSERT_TRUE(first.initGLContext() && sharing.initSharedGLContext(first) && stranger.initGLContext());

    first.makeCurrent();
    GlTexture ofFirst = GlTexture::create(kRgbaTexture);
    sharing.makeCurrent();
    EXPECT_TRUE(ofFirst.isUsable() && gl.IsTexture(ofFirst.id()));

    const BEF::CurrentContext current(stranger);
    GlTexture ofStranger = GlTexture::create(kRgbaTexture);
    const GLuint name = ofStranger.id();
    // Equal names in unrelated share groups give the next check its force: deleting the name held
    // by ofFirst while stranger is current would hit the stranger's texture.
    ASSERT_EQ(ofFirst.id(), name);
    ofFirst = {};
    EXPECT_TRUE(gl.IsTexture(name));
    ofStranger = {};
    EXPECT_FALSE(gl.IsTexture(name));

    std::string log;
    EXPECT_FALSE(GlProgram::build("absent.frag", {}, &log).isUsable());
    EXPECT_THAT(log, HasSubstr("absent.frag"));
}

} // namespace
} // namespace rerovo_vuz::test

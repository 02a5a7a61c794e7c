/*
 * Uploads NV12 frames to the GPU, draws them and reads them back, and compares the result with a
 * picture worked out on the CPU. The Gpu helper offers two roads: a packed draw that reads back by
 * itself, and one through RGBA that does so in a separate step. Both overwrite the same view,
 * readback and status, so a test has to look at them before the next frame. A frame has to be
 * finished, by a readback or by endFrame, before another may begin.
 */
#include "effects/cpu_frames.h"
#include "effects/gl/final_frame_gl_pass.h"
#include "support/gl_faults.h"
#include "support/nv12_pictures.h"
#include "support/test_clock.h"

namespace rerovo_vuz::test {
namespace {

using namespace effects::runtime;
using enum ReadbackMode;

struct Gpu {
    bool begin(const cv::Mat& nv12) { return context.beginFrame(inputOf(nv12).nv12(), uploaded, status); }

    // Stops at the first step that fails, so status keeps that step's answer.
    bool packed(const cv::Mat& nv12, ReadbackMode mode, std::uint64_t tag = 0, OrientationTransform transform = {})
    {
        return begin(nv12) && pass.drawPackedNv12(context, uploaded, transform, mode, {tag}, readback, status);
    }

    bool throughRgba(const cv::Mat& nv12, OrientationTransform transform = {})
    {
        GpuFrameView rgba;
        GpuFrameView turned;
        return begin(nv12) && context.ensureRgbaView(uploaded, rgba, status)
            && pass.drawRgba(context, rgba, transform, turned, status)
            && context.readFinalNv12(turned, false, Synchronous, {}, readback, status);
    }

    cv::Mat picture() const { return imageOf(readback.nv12, readback.size.width(), readback.size.height()); }

    EffectGpuFrameContext context;
    FinalFrameGlPass pass;
    GpuFrameView uploaded;
    Nv12Readback readback;
    QString status;
};

TEST(GpuFrameContext, BothDrawsAndTheCpuAgreeOnEveryOrientation)
{
    // Rows lie 80 bytes apart but only 52 are picture, so a mix-up of stride and width would show.
    // Both 52 and 44 divide by four, which keeps a quarter turn within the accepted sizes.
    const cv::Mat padded = noise(80, 44).colRange(0, 52);
    const cv::Mat colours = gradient(52, 44);
    Gpu gpu;
    for (const OrientationTransform& transform : allOrientations()) {
        SCOPED_TRACE(testing::PrintToString(transform));
        const cv::Mat expected = oriented(padded, transform);
        EXPECT_EQ(difference(imageOf(bytedance_cv::transformedNv12(inputOf(padded).nv12(), transform, {})), expected),
                  0);
        ASSERT_TRUE(gpu.packed(padded, Synchronous, 0, transform)) << gpu.status.toStdString();
        EXPECT_EQ(difference(gpu.picture(), expected), 0);
        // This road converts the colours to RGBA and back, so it is held to a tolerance where the
        // packed draw must match byte for byte.
        ASSERT_TRUE(gpu.throughRgba(colours, transform));
        EXPECT_LE(difference(gpu.picture(), oriented(colours, transform)), kColourTolerance);
    }
}

TEST(GpuFrameContext, TransparencyShowsTheCheckerboardAlsoAfterAFlip)
{
    // The left half is opaque white, the right half fully transparent.
    cv::Mat4b keyed(32, 64, cv::Vec4b::all(0));
    keyed.colRange(0, 32) = cv::Vec4b::all(255);

    Gpu gpu;
    GpuFrameView view;
    GpuFrameView flipped;
    GLuint texture = 0;
    ASSERT_TRUE(gpu.begin(noise(64, 32)) && gpu.context.acquireRgbaTarget(gpu.uploaded, view, gpu.status)
                && gpu.context.rgbaTextureForView(view, texture, gpu.status));
    gl.BindTexture(GL_TEXTURE_2D, texture);
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 64, 32, GL_RGBA, GL_UNSIGNED_BYTE, keyed.data);
    ASSERT_TRUE(gpu.pass.drawRgba(gpu.context, view, {.flipHorizontal = true}, flipped, gpu.status)
                && gpu.context.readFinalNv12(flipped, true, Synchronous, {}, gpu.readback, gpu.status));

    // Squares of 16 pixels alternate between 126 and 181, starting with 126 at the top left. Had
    // the board been flipped along with the picture, its four columns would start with 181. Opaque
    // white is 235, and chroma stays at a neutral 128.
    cv::Mat1b expected(48, 64, 128);
    expected(cv::Rect(0, 0, 32, 32)) = 126;
    expected(cv::Rect(16, 0, 16, 16)) = 181;
    expected(cv::Rect(0, 16, 16, 16)) = 181;
    expected(cv::Rect(32, 0, 32, 32)) = 235;
    EXPECT_LE(difference(gpu.picture(), expected), 1);

    // The CPU road gets its pixels already flipped; QByteArray copies them, so this has to come
    // first.
    cv::flip(keyed, keyed, 1);
    const bytedance_cv::StageFrame rgba{QByteArray(keyed.ptr<char>(), 64 * 32 * 4), 64, 32,
                                        bytedance_cv::FramePixelFormat::Rgba, true};
    EXPECT_LE(difference(imageOf(rgbaToPreviewNv12(rgba, false, {})), expected), 1);
    EXPECT_EQ(imageOf(rgbaToPreviewNv12(rgba, true, {})).at<uchar>(0, 0), 16);
}

TEST(GpuFrameContext, AsynchronousReadbackTrailsByOneFrameAndNeverDeliversAnAbandonedOne)
{
    const Fault prompt = promptGpu();
    const cv::Mat frames[] = {noise(), noise(), noise(), noise(32, 16), noise(32, 16)};
    Gpu gpu;
    const auto expectNothingFor = [&](int frame) {
        EXPECT_TRUE(gpu.packed(frames[frame], Asynchronous, frame));
        EXPECT_EQ(gpu.status, "effect_gpu_readback_pending");
        EXPECT_TRUE(gpu.readback.nv12.isEmpty());
    };
    const auto expectPreviousFor = [&](int frame) {
        EXPECT_TRUE(gpu.packed(frames[frame], Asynchronous, frame));
        EXPECT_EQ(gpu.status, "ok_async_readback");
        EXPECT_EQ(gpu.readback.tags.frameCounter, frame - 1);
        EXPECT_EQ(difference(gpu.picture(), frames[frame - 1]), 0);
    };

    // Frame 1 is abandoned, so 2 delivers nothing; 3 has another size, so 2 is dropped as well; 4
    // delivers 3.
    expectNothingFor(0);
    expectPreviousFor(1);
    gpu.context.abandonPendingReadbacks();
    expectNothingFor(2);
    expectNothingFor(3);
    expectPreviousFor(4);
}

TEST(GpuFrameContext, RefusesFramesDuringABacklogAndGivesUpAfterTwoSeconds)
{
    TestClock clock(TestClock::Frozen);
    Gpu gpu;
    Fault fences = holdFences();
    // Four readbacks may wait at once, so the next frame is refused until one of them is
    // delivered.
    for (int frame = 0; frame < 4; ++frame)
        ASSERT_TRUE(gpu.packed(noise(), Asynchronous, frame));
    EXPECT_FALSE(gpu.begin(noise()));
    clock.advance(1999ms);
    EXPECT_FALSE(gpu.begin(noise()));
    EXPECT_EQ(gpu.status, "effect_gpu_readback_pending");

    // A new fault is built before the assignment lets go of the old one, so the old one is cleared
    // first to keep the two apart.
    fences = nullptr;
    fences = promptGpu();
    ASSERT_TRUE(gpu.packed(noise(), Asynchronous, 4));
    EXPECT_EQ(gpu.readback.tags.frameCounter, 0u);

    fences = nullptr;
    fences = holdFences();
    clock.advance(1s);
    // Frame 4 took the place of frame 0, so four are waiting again. Frames 1 to 3 are 2999 ms old
    // by now, yet there is no quarantine: the limit does not run from when a frame was sent.
    EXPECT_FALSE(gpu.begin(noise()));
    EXPECT_FALSE(gpu.context.isQuarantined());
    clock.advance(2s);
    EXPECT_FALSE(gpu.begin(noise()));
    fences = nullptr;
    EXPECT_FALSE(gpu.begin(noise()));
    EXPECT_EQ(gpu.status, "effect_gpu_quarantined");
}

TEST(GpuFrameContext, RefusesAwkwardSizesAndStaleViewsWithoutQuarantine)
{
    Gpu gpu;
    EXPECT_FALSE(gpu.begin(noise(54, 48)));
    EXPECT_EQ(gpu.status, "effect_gpu_invalid_nv12_frame");
    // The height of 50 is accepted on upload and becomes a refused width only after the turn. This
    // road closes its frame on the way out, while the packed draw below leaves it open, which is
    // why begin is refused until endFrame.
    EXPECT_FALSE(gpu.throughRgba(noise(64, 50), {.rotation = 90}));
    EXPECT_EQ(gpu.status, "effect_gpu_invalid_final_dimensions");
    EXPECT_FALSE(gpu.packed(noise(64, 50), Synchronous, 0, {.rotation = 90}));
    EXPECT_EQ(gpu.status, "effect_gpu_invalid_packed_dimensions");
    EXPECT_FALSE(gpu.begin(noise()));
    EXPECT_EQ(gpu.status, "effect_gpu_frame_already_active");
    gpu.context.endFrame();

    ASSERT_TRUE(gpu.packed(noise(), Synchronous));
    // The view belongs to the frame before; a new frame of the same size makes it stale.
    const GpuFrameView stale = gpu.uploaded;
    ASSERT_TRUE(gpu.begin(noise()));
    EXPECT_FALSE(gpu.context.bindTexture(stale, EffectGpuFrameContext::Plane::Y, 0, gpu.status));
    EXPECT_EQ(gpu.status, "effect_gpu_stale_frame");
    EXPECT_FALSE(gpu.context.bindTexture(gpu.uploaded, EffectGpuFrameContext::Plane::Rgba, 0, gpu.status));
    EXPECT_EQ(gpu.status, "effect_gpu_plane_mismatch");
}

TEST(GpuFrameContext, NamesEachDriverFault)
{
    // The links fail in the order the programs are built: the context's two come first, then the
    // pass's own, whose failure does not quarantine the context.
    const struct {
        const char* status;
        bool quarantines;
        std::function<Fault()> inject;
    } cases[] = {
        {"effect_gpu_readback_sync_unsupported", true, onlyGles2},
        {"effect_gpu_nv12_shader_failed", true, [] { return failLink(1); }},
        {"effect_gpu_nv12_to_rgba_shader_failed", true, [] { return failLink(2); }},
        {"final_frame_gl_shader_failed", false, [] { return failLink(3); }},
        {"effect_gpu_resource_init_failed", true,
         [] { return interpose(gl.BufferData, [](auto...) { raiseGlError(); }); }},
        {"effect_gpu_frame_upload_failed", true,
         [] { return interpose(gl.CheckFramebufferStatus, [](auto...) { return GL_FRAMEBUFFER_UNSUPPORTED; }); }},
        {"effect_gpu_nv12_to_rgba_failed", false,
         [] { return interpose(gl.DrawArrays, [](auto...) { raiseGlError(); }); }},
        {"effect_gpu_nv12_readback_failed", true,
         [] { return interpose(gl.FenceSync, [](auto...) { return nullptr; }); }},
        {"effect_gpu_readback_timeout", true, holdFences},
        {"effect_gpu_readback_fence_failed", true,
         [] { return interpose(gl.ClientWaitSync, [](auto...) { return GL_WAIT_FAILED; }); }},
        {"effect_gpu_nv12_readback_map_failed", true,
         [] { return interpose(gl.MapBufferRange, [](auto...) { return nullptr; }); }},
        {"effect_gpu_nv12_readback_map_failed", true,
         [] { return interpose(gl.UnmapBuffer, [](auto real, GLenum target) { return real(target), GL_FALSE; }); }},
    };
    for (const auto& [status, quarantines, inject] : cases) {
        SCOPED_TRACE(status);
        // Comes before Gpu, so that it covers everything from construction to destruction.
        const Fault fault = inject();
        Gpu gpu;
        EXPECT_FALSE(gpu.throughRgba(gradient()));
        EXPECT_EQ(gpu.status, status);
        EXPECT_EQ(gpu.context.isQuarantined(), quarantines);
        // A failed unmap means that the mapped bytes may be corrupt, so no picture is handed out
        // there either.
        EXPECT_TRUE(gpu.readback.nv12.isEmpty());
    }
}

} // namespace
} // namespace rerovo_vuz::test

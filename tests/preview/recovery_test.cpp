#include "base/qt_json.h"
#include "preview/d3d11_video_widget.h"
#include "preview/gl/gl_surface.h"
#include "preview/rhi/display_state.h"
#include "preview/rhi/preview_renderer.h"
#include "preview/screen.h"
#include "preview/video_widget.h"
#include "support/log_capture.h"
#include "support/signal_log.h"

#include <QOpenGLContext>

#include <span>

namespace rerovo_vuz::test {
namespace {

using namespace testing;

constexpr QSize kSize(200, 100);

/// Each change of the widget's display state, as "state/reason".
class StateLog {
public:
    explicit StateLog(D3D11VideoWidget& view)
        : m_documents(&view, &D3D11VideoWidget::renderer_state_changed)
    {
    }

    std::vector<QString> all() const
    {
        std::vector<QString> states;
        for (const auto& [json] : m_documents.all()) {
            const QJsonObject document = parseJsonObject(json);
            states.push_back(document["state"].toString() + '/' + document["reason"].toString());
        }
        return states;
    }

    bool waitFor(const QString& state) const
    {
        return eventually([&] { return Value(all(), Contains(state)); });
    }

private:
    SignalLog<D3D11VideoWidget, const QString&> m_documents;
};

TEST(Recovery, NamesTheStepThatFailed)
{
    for (const char* reason :
         {"d3d11_backend_required", "nv12_texture_format_unavailable", "preview_shader_missing",
          "preview_buffer_create_failed", "preview_pipeline_create_failed", "preview_y_texture_create_failed",
          "preview_uv_texture_create_failed", "preview_background_create_failed", "preview_uniform_create_failed",
          "preview_bindings_create_failed", "preview_device_lost"}) {
        const ScopedGraphicsFault fault(reason);
        D3D11VideoWidget view;
        const StateLog states(view);
        showFrame(view, plainFrame(kSize, kRed), kSize);
        view.grabFramebuffer();
        ASSERT_THAT(states.all(), Not(IsEmpty()));
        EXPECT_EQ(states.all().front(), QString("recovering/") + reason);
        EXPECT_EQ(parseJsonObject(view.renderer_state_json())["submissions"], 0);
    }
}

TEST(Recovery, IsGivenUpUntilTheWidgetGetsNewResources)
{
    QWidget otherWindow;
    D3D11VideoWidget view;
    const StateLog states(view);
    showFrame(view, plainFrame(kSize, kRed), kSize);
    {
        const ScopedGraphicsFault fault("preview_y_texture_create_failed");
        showWindow(view, kSize);
        ASSERT_TRUE(states.waitFor("unavailable/preview_y_texture_create_failed"));
    }
    const QImage notice = Screenshot(view).image().convertToFormat(QImage::Format_Grayscale8);
    EXPECT_THAT(notice.pixelColor(5, 5), IsNear(Qt::black));
    EXPECT_THAT(std::span(notice.constScanLine(notice.height() / 2), notice.width()), Contains(Gt(200)));

    moveInto(otherWindow, view);
    ASSERT_TRUE(states.waitFor("ready/"));
    EXPECT_THAT(Screenshot(view).at(100, 50), IsNear(Qt::red));
    emit view.renderFailed();
    EXPECT_THAT(states.all(),
                ElementsAre("recovering/preview_y_texture_create_failed", "unavailable/preview_y_texture_create_failed",
                            "pending/rhi_resources_released", "ready/", "recovering/qt_rhi_unavailable"));
}

TEST(Recovery, ComesBackWhenQtFindsAGraphicsInterfaceAfterAll)
{
    QWidget otherWindow;
    D3D11VideoWidget view;
    const StateLog states(view);
    // An interface that no platform here offers: Qt has none to give, as where there are no graphics at all.
    view.setApi(QRhiWidget::Api::Metal);
    showFrame(view, plainFrame(kSize, kRed), kSize);
    showWindow(view, kSize);
    ASSERT_TRUE(states.waitFor("unavailable/qt_rhi_unavailable"));

    view.setApi(kPreviewBackend.api);
    moveInto(otherWindow, view);
    ASSERT_TRUE(states.waitFor("ready/"));
    EXPECT_THAT(states.all(), ElementsAre("recovering/qt_rhi_unavailable", "unavailable/qt_rhi_unavailable",
                                          "recovering/qt_rhi_unavailable", "ready/"));
    EXPECT_THAT(Screenshot(view).at(100, 50), IsNear(Qt::red));
    showFrame(view, plainFrame(kSize, kBlue), kSize);
    EXPECT_TRUE(comesToShow(view, {100, 50}, Qt::blue));
}

TEST(Recovery, TimePassesOnlyWhileTheWidgetIsVisibleAndActive)
{
    DisplayState state([] {}, 0ms);
    const auto phaseAfterATimeout = [&] {
        bool passed = false;
        QTimer::singleShot(2ms, [&] { passed = true; });
        EXPECT_TRUE(eventually([&] { return passed; }));
        return state.phase();
    };

    state.set_display_state(DisplayState::Recovering, "lost");
    EXPECT_EQ(phaseAfterATimeout(), DisplayState::Recovering);
    state.setVisible(true);
    state.setRenderingActive(false);
    EXPECT_EQ(phaseAfterATimeout(), DisplayState::Recovering);
    state.setRenderingActive(true);
    EXPECT_TRUE(eventually([&] { return state.phase() == DisplayState::Unavailable; }));
    EXPECT_EQ(state.reason(), "lost");
}

TEST(VideoWidget, StaysBlackAndWarnsOnceWithoutAShader)
{
    const LogCapture log;
    const ScopedGraphicsFault fault("preview_shader_missing");
    VideoWidget view;
    showWindow(view, kSize);
    showFrame(view, plainFrame(kSize, kRed), kSize);
    EXPECT_THAT(Screenshot(view).at(100, 50), IsNear(Qt::black));
    EXPECT_THAT(log.lines("WARNING"), ElementsAre(HasSubstr("gl_single.frag")));
}

TEST(GlSurface, WaitsOnlyForTheDriverThatNeedsIt)
{
    EXPECT_TRUE(driverComposesTooEarly("Intel Inc.", false, true));
    EXPECT_FALSE(driverComposesTooEarly("Intel Inc.", true, true));
    EXPECT_FALSE(driverComposesTooEarly("Intel Inc.", false, false));
    EXPECT_FALSE(driverComposesTooEarly("Mesa", false, true));
}

TEST(GlSurface, FinishesWithoutDisturbingTheCurrentContext)
{
    QOpenGLWidget widget, other;
    GlSurface surface(widget, [] {});
    widget.grabFramebuffer();
    other.grabFramebuffer();

    other.makeCurrent();
    surface.finish();
    EXPECT_EQ(QOpenGLContext::currentContext(), other.context());
    other.doneCurrent();
    surface.finish();
    EXPECT_EQ(QOpenGLContext::currentContext(), nullptr);
}

} // namespace
} // namespace rerovo_vuz::test

#include "preview/rhi/rhi_surface.h"

#include <QEvent>

namespace rerovo_vuz {

RhiSurface::RhiSurface(QRhiWidget& widget, PreviewKind kind, std::function<void()> stateChanged)
    : m_widget(widget)
    , m_renderer(kind)
    , m_state(std::move(stateChanged))
{
    widget.setApi(kPreviewBackend.api);
    m_renderFailed = QObject::connect(&widget, &QRhiWidget::renderFailed, &widget, [this] { onRenderFailed(); });
}

RhiSurface::~RhiSurface()
{
    QObject::disconnect(m_renderFailed);
}

void RhiSurface::onRenderFailed()
{
    // Where Qt has no graphics interface at all, every paint fails, and so does the one that puts up the notice of
    // this state: going back to recovering then would only start the same wait again, for ever. Only a failure of
    // an interface that Qt did have is news.
    if (isUnavailable() && !m_hasRhi)
        return;
    m_state.set_display_state(DisplayState::Recovering, "qt_rhi_unavailable");
}

void RhiSurface::initialize(QRhi* rhi, QRhiRenderTarget* target, QRhiCommandBuffer* cb)
{
    const bool gainedRhi = rhi && !m_hasRhi;
    m_hasRhi = rhi != nullptr;
    // Given up for want of an interface, the widget would wait for ever for a failure report that Qt can only make
    // with one. So an interface where there was none counts as that report, and recovery starts from it.
    if (gainedRhi && isUnavailable())
        onRenderFailed();
    if (!isUnavailable() && !m_renderer.ensurePipeline(rhi, target, cb))
        m_state.set_display_state(DisplayState::Recovering, m_renderer.reason());
}

void RhiSurface::render(QRhiCommandBuffer* cb, QRhiRenderTarget* target,
                        std::span<const PreviewSourceDescriptor> sources, const std::function<void()>& drawn)
{
    if (isUnavailable())
        return;
    if (!m_renderer.renderSources(cb, target, sources, m_widget.size())) {
        m_state.set_display_state(DisplayState::Recovering, m_renderer.reason());
        return;
    }
    drawn();
    m_state.set_display_state(DisplayState::Ready, {});
}

void RhiSurface::releaseResources()
{
    m_renderer.releaseResources();
    m_hasRhi = false;
    m_state.set_display_state(DisplayState::Pending, "rhi_resources_released");
}

void RhiSurface::observe(const QEvent& event)
{
    if (event.type() == QEvent::Show || event.type() == QEvent::Hide)
        m_state.setVisible(event.type() == QEvent::Show);
}

QJsonObject RhiSurface::stateDocument() const
{
    return {
        {"schema", 1},
        // Names the contract, which hosts compare; QRhiWidget::api() tells the real backend.
        {"backend", "d3d11"},
        {"state", m_state.phaseName()},
        {"reason", m_state.reason()},
        {"uploads", m_renderer.uploads()},
        {"submissions", m_renderer.submissions()},
    };
}

} // namespace rerovo_vuz

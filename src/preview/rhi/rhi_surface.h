#pragma once

#include "preview/rhi/display_state.h"
#include "preview/rhi/preview_renderer.h"

#include <QJsonObject>

namespace rerovo_vuz {

/// What the two QRhi widgets do alike: it runs their renderer, and turns the outcomes into their display state.
/// GUI thread.
class RhiSurface {
public:
    /// Chooses the widget's backend, so the widget must not have a parent yet.
    RhiSurface(QRhiWidget& widget, PreviewKind kind, std::function<void()> stateChanged);
    RhiSurface(const RhiSurface&) = delete;
    RhiSurface& operator=(const RhiSurface&) = delete;
    ~RhiSurface();

    void initialize(QRhi* rhi, QRhiRenderTarget* target, QRhiCommandBuffer* cb);
    /// `drawn` is called after a successful pass, before the state changes.
    void render(QRhiCommandBuffer* cb, QRhiRenderTarget* target, std::span<const PreviewSourceDescriptor> sources,
                const std::function<void()>& drawn);
    void releaseResources();
    void observe(const QEvent& event);
    void setRenderingActive(bool active) { m_state.setRenderingActive(active); }

    /// Nothing is drawn in this state, until Qt releases the resources, reports a failure of its own, or hands over a
    /// graphics interface where it had none.
    bool isUnavailable() const { return m_state.phase() == DisplayState::Unavailable; }
    /// The members that both widgets' state documents have.
    QJsonObject stateDocument() const;

private:
    void onRenderFailed();

    QRhiWidget& m_widget;
    PreviewRhiRenderer m_renderer;
    DisplayState m_state;
    /// Qt has handed over a graphics interface that it has not taken back since.
    bool m_hasRhi = false;
    QMetaObject::Connection m_renderFailed;
};

} // namespace rerovo_vuz

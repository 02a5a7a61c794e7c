#pragma once

#include <QOpenGLWidget>

#include <functional>
#include <string_view>

namespace rerovo_vuz {

/// What the two OpenGL widgets do alike: it asks for their context, and has their objects released before Qt takes
/// that context away, as it does when a widget moves to another window. GUI thread.
class GlSurface {
public:
    /// `cleanupGL` is called with the context current, if there still is one; for the last time by the destructor.
    GlSurface(QOpenGLWidget& widget, std::function<void()> cleanupGL);
    GlSurface(const GlSurface&) = delete;
    GlSurface& operator=(const GlSurface&) = delete;
    ~GlSurface();

    /// For initializeGL(): releases what was built before. False when the widget's context is not current.
    [[nodiscard]] bool adoptContext();
    /// For paintGL(): clears to black. False when the widget's context is not current.
    [[nodiscard]] bool beginFrame();
    /// In the widget's logical pixels, from the top left.
    void setViewport(const QRect& rect);
    /// Waits until the driver has drawn everything, and leaves the current context as it was.
    void finish();

    /// Whether finish() is needed before Qt composes the window.
    bool needsFinishBeforeCompose() const;

private:
    bool isCurrent() const;
    void releaseObjects();

    QOpenGLWidget& m_widget;
    std::function<void()> m_cleanupGL;
    QMetaObject::Connection m_contextConnection;
};

/// Intel's desktop drivers let a sharing context read a texture that is still being drawn.
bool driverComposesTooEarly(std::string_view vendor, bool isOpenGLES, bool hasShareContext);

} // namespace rerovo_vuz

/*
 * Ties the OpenGL objects of a widget to the life of its context. adoptContext() listens for the
 * end of the context, and both that signal and the destructor run the cleanup callback through
 * releaseObjects(). beginFrame() sets up the state for a paint, after which setViewport() can
 * narrow drawing to a part of the widget.
 */
#include "preview/gl/gl_surface.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <cmath>

namespace rerovo_vuz {

GlSurface::GlSurface(QOpenGLWidget& widget, std::function<void()> cleanupGL)
    : m_widget(widget)
    , m_cleanupGL(std::move(cleanupGL))
{
    // Starts from the widget's own format so that its other settings survive. Qt reads the format
    // when it creates the context, so this has to come before that.
    QSurfaceFormat format = widget.format();
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    widget.setFormat(format);
}

GlSurface::~GlSurface()
{
    // The context may end after this object, and its signal must not reach a destroyed one.
    QObject::disconnect(m_contextConnection);
    releaseObjects();
}

bool GlSurface::adoptContext()
{
    if (!isCurrent())
        return false;
    m_cleanupGL();
    // Without this, each new initialisation would add another connection.
    QObject::disconnect(m_contextConnection);
    // Direct, so that the cleanup runs inside the signal, while the context still exists.
    m_contextConnection = QObject::connect(
        m_widget.context(), &QOpenGLContext::aboutToBeDestroyed, &m_widget, [this] { releaseObjects(); },
        Qt::DirectConnection);
    return true;
}

bool GlSurface::beginFrame()
{
    if (!isCurrent())
        return false;
    QOpenGLFunctions* gl = m_widget.context()->functions();
    gl->glClearColor(0, 0, 0, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    // The surface itself stays opaque, whatever is blended into it.
    gl->glEnable(GL_BLEND);
    // The source's alpha counts zero times and the target's once, so the 1 from the clear remains.
    gl->glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
    setViewport(m_widget.rect());
    return true;
}

void GlSurface::setViewport(const QRect& rect)
{
    const auto toDevice = [ratio = m_widget.devicePixelRatio()](int logical) {
        return static_cast<GLint>(std::lround(logical * ratio));
    };
    // OpenGL counts from the bottom: in a widget 100 high, a rectangle at y = 10 with height 30
    // starts at 60.
    m_widget.context()->functions()->glViewport(toDevice(rect.x()),
                                                toDevice(m_widget.height() - rect.y() - rect.height()),
                                                toDevice(rect.width()), toDevice(rect.height()));
}

void GlSurface::finish()
{
    QOpenGLContext* previous = QOpenGLContext::currentContext();
    QSurface* previousSurface = previous ? previous->surface() : nullptr;
    if (!isCurrent())
        m_widget.makeCurrent();
    // makeCurrent() has no effect on a widget without a context, so this is checked again.
    if (isCurrent())
        m_widget.context()->functions()->glFinish();

    // Nothing needs restoring when the widget's own context was current already.
    if (!previous)
        m_widget.doneCurrent();
    else if (previous != m_widget.context())
        previous->makeCurrent(previousSurface);
}

bool GlSurface::needsFinishBeforeCompose() const
{
    const QOpenGLContext* context = m_widget.context();
    // Needs a current context. A null answer counts as an empty name, which matches no vendor.
    const auto* vendor = reinterpret_cast<const char*>(context->functions()->glGetString(GL_VENDOR));
    return driverComposesTooEarly(vendor ? vendor : "", context->isOpenGLES(), context->shareContext() != nullptr);
}

bool GlSurface::isCurrent() const
{
    // Without the first test, a widget without a context would count as current whenever no
    // context is.
    return m_widget.context() && m_widget.context() == QOpenGLContext::currentContext();
}

void GlSurface::releaseObjects()
{
    m_widget.makeCurrent();
    m_cleanupGL();
    m_widget.doneCurrent();
}

bool driverComposesTooEarly(std::string_view vendor, bool isOpenGLES, bool hasShareContext)
{
    return !isOpenGLES && hasShareContext && vendor.find("Intel") != std::string_view::npos;
}

} // namespace rerovo_vuz

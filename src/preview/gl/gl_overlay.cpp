/*
 * Turns an overlay scene into lists of triangles and draws each list in a single colour. The free
 * helpers only compute geometry: addFan() splits an outline into triangles, and the bands,
 * strokes, discs and squares are all built on it. draw() binds the vertex array, the buffer and
 * the program once, and the shape methods that it calls rely on those bindings when fill() uploads
 * their triangles. Later shapes cover earlier ones: boxes, then cheeks, then landmarks. create()
 * has to succeed before the first draw().
 */
#include "preview/gl/gl_overlay.h"

#include "preview/overlay/overlay_style.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>

namespace rerovo_vuz {
namespace {

using namespace overlay_style;
using Triangles = GlOverlayRenderer::Triangles;

constexpr int kEllipseSegments = 48;
constexpr double kCheekOutlineDevicePixels = 2;
constexpr double kLandmarkSideFramePixels = 4;

void addFan(Triangles& triangles, const QPolygonF& points)
{
    // Every triangle shares the first point, so n points give n - 2 triangles: four corners become
    // (0, 1, 2) and (0, 2, 3). Fewer than three points add nothing. The outline must be one that
    // its first point can see all of, as a convex one is.
    for (qsizetype i = 2; i < points.size(); ++i)
        triangles.insert(triangles.end(), {QVector2D(points[0]), QVector2D(points[i - 1]), QVector2D(points[i])});
}

void addRect(Triangles& triangles, const QRectF& rect)
{
    addFan(triangles, QPolygonF({rect.topLeft(), rect.topRight(), rect.bottomRight(), rect.bottomLeft()}));
}

Triangles area(const QPolygonF& points)
{
    Triangles triangles;
    addFan(triangles, points);
    return triangles;
}

/// Four bands inside `box`. The sides stop short of the corners, where a translucent colour would show twice.
Triangles border(const QRectF& box, double thickness)
{
    Triangles triangles;
    addRect(triangles, {box.left(), box.top(), box.width(), thickness});
    addRect(triangles, {box.left(), box.bottom() - thickness, box.width(), thickness});
    // A box 10 high with bands of 2 gets sides 6 high, starting 2 below the top. A box lower than
    // two bands would give a negative height, hence the limit of zero.
    const double sideHeight = std::max(0.0, box.height() - 2 * thickness);
    addRect(triangles, {box.left(), box.top() + thickness, thickness, sideHeight});
    addRect(triangles, {box.right() - thickness, box.top() + thickness, thickness, sideHeight});
    return triangles;
}

/// Each segment reaches `overshoot` beyond both of its ends.
Triangles stroke(std::span<const QPointF> points, double width, double overshoot)
{
    Triangles triangles;
    for (std::size_t i = 1; i < points.size(); ++i) {
        const QPointF span = points[i] - points[i - 1];
        const double length = std::hypot(span.x(), span.y());
        // A segment without length has no direction, and dividing by its length would put invalid
        // coordinates into the list. Repeated points therefore do no harm.
        if (length < std::numeric_limits<float>::epsilon())
            continue;
        const QPointF along = span / length;
        // Perpendicular to the segment and half the width long: a horizontal segment of width 4
        // reaches 2 to either side.
        const QPointF across = QPointF(-along.y(), along.x()) * (width / 2);
        const QPointF from = points[i - 1] - along * overshoot;
        const QPointF to = points[i] + along * overshoot;
        addFan(triangles, QPolygonF({from + across, to + across, to - across, from - across}));
    }
    return triangles;
}

QPolygonF rim(QPointF centre, QSizeF radii, int segments)
{
    QPolygonF points;
    // The first point is not repeated at the end. A fan closes by itself, but stroke() does not.
    for (int i = 0; i < segments; ++i) {
        const double angle = 2 * std::numbers::pi * i / segments;
        points.append(centre + QPointF(radii.width() * std::cos(angle), radii.height() * std::sin(angle)));
    }
    return points;
}

} // namespace

bool GlOverlayRenderer::create()
{
    if (!m_pipeline.create("gl_overlay.vert", "gl_overlay.frag"))
        return false;
    const QOpenGLVertexArrayObject::Binder vertices(&m_pipeline.vertexArray);
    m_pipeline.vertexBuffer.setUsagePattern(QOpenGLBuffer::DynamicDraw);
    // setAttributeBuffer() takes its data from the buffer that is bound at that moment. The vertex
    // array remembers the link, so draw() need not describe the attribute again.
    m_pipeline.vertexBuffer.bind();
    m_pipeline.shaders.enableAttributeArray("aPos");
    m_pipeline.shaders.setAttributeBuffer("aPos", GL_FLOAT, 0, 2);
    return true;
}

void GlOverlayRenderer::draw(const OverlayScene& scene, double devicePixelRatio)
{
    const QOpenGLVertexArrayObject::Binder vertices(&m_pipeline.vertexArray);
    m_pipeline.vertexBuffer.bind();
    m_pipeline.shaders.bind();
    m_pipeline.shaders.setUniformValue("widgetSize", scene.widgetSize);

    // Shapes are measured in logical pixels, so dividing by the ratio keeps the line equally thin
    // on every screen.
    const double outline = kOutlineDevicePixels / devicePixelRatio;
    for (const OverlayScene::Box& box : scene.boxes) {
        if (box.badge) {
            drawLightLinkageSelectedFaceBox(box, scene.widgetSize);
            drawLightLinkageSelectionMark(*box.badge, box.color);
        } else {
            // border() draws inwards, so the box first grows by half the line, which centres the
            // line on the edge.
            fill(border(box.bounds.marginsAdded(QMarginsF() + outline / 2), outline), box.color);
        }
    }
    for (const OverlayScene::Cheek& cheek : scene.cheeks)
        drawCheek(cheek, devicePixelRatio);
    drawLandmarks(scene);

    m_pipeline.shaders.release();
}

void GlOverlayRenderer::drawLightLinkageSelectedFaceBox(const OverlayScene::Box& box, QSizeF widgetSize)
{
    // Clipping first moves the border to the widget's edge, so a face that is partly outside still
    // gets all four sides.
    const QRectF visible = box.bounds & QRectF({}, widgetSize);
    if (!visible.isEmpty())
        fill(border(visible, std::min<double>({kSelectedBorderLogicalPixels, visible.width(), visible.height()})),
             box.color);
}

void GlOverlayRenderer::drawLightLinkageSelectionMark(const OverlayScene::Badge& badge, const QColor& color)
{
    fill(area(rim(badge.centre, {badge.radius, badge.radius}, kBadgeSegments)), color);
    // Half a width of overshoot fills the notch that square segment ends would leave at the bend
    // of the mark.
    fill(stroke(badge.checkMark, kCheckStrokeLogicalPixels, kCheckStrokeLogicalPixels / 2), Qt::white);
}

void GlOverlayRenderer::drawCheek(const OverlayScene::Cheek& cheek, double devicePixelRatio)
{
    const auto& [polygon, ellipse] = cheek.shape;
    QPolygonF points = polygon.isEmpty() ? rim(ellipse.center(), ellipse.size() / 2, kEllipseSegments) : polygon;
    // Also keeps constFirst() below from being called on an empty list.
    if (points.size() < 3)
        return;
    fill(area(points), cheek.fill);
    // The closing edge needs the first point again. At a ratio of 2 the outline is 1 logical pixel
    // wide.
    points.append(points.constFirst());
    fill(stroke(points, kCheekOutlineDevicePixels / devicePixelRatio, 0), cheek.outline);
}

void GlOverlayRenderer::drawLandmarks(const OverlayScene& scene)
{
    // All landmarks share one colour, so they go into one list and cost one draw call.
    Triangles squares;
    QRectF square({}, scene.framePixelSize * kLandmarkSideFramePixels);
    for (const QPointF& landmark : scene.landmarks) {
        square.moveCenter(landmark);
        addRect(squares, square);
    }
    fill(squares, scene.landmarkColor);
}

void GlOverlayRenderer::fill(const Triangles& triangles, const QColor& color)
{
    if (triangles.empty())
        return;
    m_pipeline.shaders.setUniformValue("color", color);
    // Replaces the whole content of the buffer, so each draw starts at vertex 0. The two packed
    // floats of a QVector2D match the attribute that create() described.
    m_pipeline.vertexBuffer.allocate(triangles.data(), static_cast<int>(std::span(triangles).size_bytes()));
    QOpenGLContext::currentContext()->functions()->glDrawArrays(GL_TRIANGLES, 0, static_cast<int>(triangles.size()));
}

} // namespace rerovo_vuz

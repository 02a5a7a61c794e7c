/*
 * Paints one video picture with its overlay, and fades between two pictures when the frame turns
 * on its side. draw() uploads the frame if needed, then draws the previous picture during a fade,
 * the current one above it and the overlay last.
 */
#include "preview/gl/gl_view_renderer.h"

#include "base/logging.h"
#include "preview/single_view.h"

namespace rerovo_vuz {
namespace {

void logTrackingBoxes(const FaceState& faces)
{
    if (!faces.showsTrackingBoxes())
        return;
    for (const auto& [box, style] : faces.visibleBoxes()) {
        logThrottled("video_widget.face_tracking_box", 2000, LogLevel::Debug,
                     "Face tracking box: x1=%d y1=%d x2=%lld y2=%lld", box.left(), box.top(), box.right() + 1LL,
                     box.bottom() + 1LL);
    }
}

} // namespace

GlViewRenderer::GlViewRenderer(Crossfade& crossfade)
    : m_crossfade(crossfade)
{
}

GlViewRenderer::~GlViewRenderer()
{
    // The crossfade outlives this object but the previous picture does not, and a later renderer
    // starts without one to fade from.
    m_crossfade.stop();
}

bool GlViewRenderer::create()
{
    return m_pictureRenderer.create(PreviewKind::SingleView) && m_overlayRenderer.create();
}

void GlViewRenderer::draw(const FrameIntake::Frame& frame, const SingleView& view, double devicePixelRatio)
{
    // A new context starts without the frame that the old one was showing.
    if (frame.isNew || m_picture.size().isEmpty())
        upload(frame);
    m_pictureRenderer.setBackground(view.chroma().visibleBackground());

    // Read after upload(), which may have started or stopped the fade.
    const float opacity = m_crossfade.opacity();
    if (opacity < 1)
        m_pictureRenderer.draw(m_previousPicture, view.uniformWords(m_previousPicture.size(), 1));
    m_pictureRenderer.draw(m_picture, view.uniformWords(m_picture.size(), opacity));

    logTrackingBoxes(view.faces());
    m_overlayRenderer.draw(view.overlayScene(), devicePixelRatio);
}

void GlViewRenderer::upload(const FrameIntake::Frame& frame)
{
    if (frame.size != m_picture.size()) {
        // A change from 640 by 480 to 480 by 640 counts as a turn. The swap keeps the old picture
        // for the fade, and the upload then goes into the other one.
        if (frame.size == m_picture.size().transposed()) {
            std::swap(m_picture, m_previousPicture);
            m_crossfade.start();
        } else {
            m_crossfade.stop();
        }
    }
    m_picture.upload(frame.nv12, frame.size);
}

} // namespace rerovo_vuz

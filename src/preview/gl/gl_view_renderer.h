#pragma once

#include "preview/gl/crossfade.h"
#include "preview/gl/frame_intake.h"
#include "preview/gl/gl_overlay.h"
#include "preview/gl/gl_picture.h"

namespace rerovo_vuz {

class SingleView;

/// Everything that a single view keeps in its OpenGL context, which must be current for the whole life of this.
class GlViewRenderer {
public:
    /// `crossfade` must outlive this.
    explicit GlViewRenderer(Crossfade& crossfade);
    GlViewRenderer(const GlViewRenderer&) = delete;
    GlViewRenderer& operator=(const GlViewRenderer&) = delete;
    ~GlViewRenderer();

    [[nodiscard]] bool create();
    void draw(const FrameIntake::Frame& frame, const SingleView& view, double devicePixelRatio);

private:
    void upload(const FrameIntake::Frame& frame);

    Crossfade& m_crossfade;
    GlPictureRenderer m_pictureRenderer;
    GlOverlayRenderer m_overlayRenderer;
    GlPicture m_picture;
    GlPicture m_previousPicture;
};

} // namespace rerovo_vuz

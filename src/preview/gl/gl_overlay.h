#pragma once

#include "preview/gl/gl_pipeline.h"
#include "preview/overlay/overlay_scene.h"

#include <QVector2D>

#include <vector>

namespace rerovo_vuz {

/// Draws an overlay scene over the whole viewport, all of it as triangles: a core profile has no wide lines.
/// Needs its context current for its whole life.
class GlOverlayRenderer {
public:
    using Triangles = std::vector<QVector2D>;

    [[nodiscard]] bool create();
    void draw(const OverlayScene& scene, double devicePixelRatio);

private:
    void drawLightLinkageSelectedFaceBox(const OverlayScene::Box& box, QSizeF widgetSize);
    void drawLightLinkageSelectionMark(const OverlayScene::Badge& badge, const QColor& color);
    void drawCheek(const OverlayScene::Cheek& cheek, double devicePixelRatio);
    void drawLandmarks(const OverlayScene& scene);
    void fill(const Triangles& triangles, const QColor& color);

    GlPipeline m_pipeline;
};

} // namespace rerovo_vuz

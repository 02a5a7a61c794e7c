#pragma once

#include <QWidget>

#include <functional>

namespace rerovo_vuz {

struct OverlayScene;

/// A transparent child that lets QPainter draw over a QRhiWidget, which cannot be painted on itself.
class PreviewFaceOverlay : public QWidget {
public:
    PreviewFaceOverlay(QWidget* parent, std::function<void(QPainter&)> paint);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void(QPainter&)> m_paint;
};

void paintOverlayScene(QPainter& painter, const OverlayScene& scene, double devicePixelRatio);
void paintGraphicsUnavailable(QPainter& painter, const QRect& area);

} // namespace rerovo_vuz

#include "preview/overlay/debug_overlay.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace rerovo_vuz {
namespace {

QPolygonF readPoints(const QJsonValue& list)
{
    QPolygonF points;
    for (const QJsonValue entry : list.toArray()) {
        const QJsonArray point = entry.toArray();
        if (point.size() >= 2)
            points.emplace_back(point[0].toDouble(), point[1].toDouble());
    }
    return points;
}

QRectF readBounds(const QJsonValue& list)
{
    const QJsonArray edges = list.toArray();
    if (edges.size() < 4)
        return {};
    const QRectF bounds(QPointF(edges[0].toInt(), edges[1].toInt()), QPointF(edges[2].toInt(), edges[3].toInt()));
    return bounds.isValid() ? bounds : QRectF();
}

} // namespace

LightLinkageCvDebugOverlay LightLinkageCvDebugOverlay::parse(const QByteArray& analysisJson)
{
    const QJsonObject analysis = QJsonDocument::fromJson(analysisJson).object();
    const QJsonObject overlay = analysis["debug_overlay"].toObject();
    if (analysis["provider"].toString() != "bytedance" || overlay["coordinate_space"].toString() != "display")
        return {};

    const QJsonObject cheeks = overlay["cheek_regions"].toObject();
    return {
        .faceIndex = overlay["selected_face_index"].toInt(-1),
        .left = {readPoints(cheeks["left_polygon"]), readBounds(cheeks["left_ellipse"])},
        .right = {readPoints(cheeks["right_polygon"]), readBounds(cheeks["right_ellipse"])},
        .landmarks = readPoints(overlay["face106_landmarks"]),
    };
}

} // namespace rerovo_vuz

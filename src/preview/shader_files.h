#pragma once

#include <QByteArray>
#include <QString>

#include <array>

namespace rerovo_vuz {

/// Which fragment shader draws the picture.
enum class PreviewKind { SingleView, Compositor };

/// The whole viewport as a triangle strip of x, y, u, v. The top row of a picture is at v = 0.
inline constexpr std::array<float, 16> kQuadVertices{-1, -1, 0, 1, 1, -1, 1, 1, -1, 1, 0, 0, 1, 1, 1, 0};
inline constexpr int kQuadVertexCount = 4;
inline constexpr int kQuadStride = 4 * sizeof(float);
inline constexpr int kQuadUvOffset = 2 * sizeof(float);

/// A built-in shader or shader pack; empty when there is none of that name.
QByteArray readShaderFile(const QString& name);

} // namespace rerovo_vuz

#pragma once

#include <QOpenGLBuffer>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>

namespace rerovo_vuz {

/// A shader program with the vertices that it draws. Needs its context current for its whole life.
struct GlPipeline {
    /// Builds from two built-in shader files. Logs one warning and returns false when the driver refuses them.
    [[nodiscard]] bool create(const QString& vertexFile, const QString& fragmentFile);

    QOpenGLShaderProgram shaders;
    QOpenGLVertexArrayObject vertexArray;
    QOpenGLBuffer vertexBuffer;
};

} // namespace rerovo_vuz
